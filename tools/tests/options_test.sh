#!/usr/bin/env bash
# The tools' options rule, as a table: --help prints the usage on stdout with exit status 0;
# any other argument starting with '-' prints it on stderr with exit status 2 and writes
# nothing; a plain argument still does the tool's work.
#   options_test.sh ABF_DUMP DEMO_RECORDING TRELK_PAIRS
#   options_test.sh --writers WRITER...   (the benchmarks' recording writers: the rows that
#                                          every tool shares)
set -u
writers=()
if [[ ${1-} == --writers ]]; then
  shift
  writers=("$@")
else
  abf_dump=$1 demo_recording=$2 trelk_pairs=$3
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
# tool | want status | stream holding "usage:" (out, err; msg: a message on stderr but no
# usage; none: no usage anywhere) | arguments...
check() {
  local tool=$1 want=$2 stream=$3
  shift 3
  "$tool" "$@" >out.txt 2>err.txt
  local got=$?
  local label
  label="$(basename "$tool") $*"
  if [[ $got != "$want" ]]; then
    echo "FAIL $label: exit status $got, want $want"; failures=$((failures + 1))
  fi
  case $stream in
    out) grep -q '^usage: ' out.txt && ! grep -q . err.txt ;;
    err) grep -q '^usage: ' err.txt && ! grep -q . out.txt ;;
    msg) grep -q . err.txt && ! grep -q '^usage: ' out.txt err.txt ;;
    none) ! grep -q '^usage: ' out.txt err.txt ;;
  esac || { echo "FAIL $label: usage not on $stream"; failures=$((failures + 1)); }
  # A refused or helped command line leaves nothing behind.
  if [[ $want != 1 && $stream != none && $stream != msg ]] && [[ -n $(ls -A | grep -v -x -e out.txt -e err.txt) ]]; then
    echo "FAIL $label: wrote $(ls -A | grep -v -x -e out.txt -e err.txt)"; failures=$((failures + 1))
    find . -mindepth 1 ! -name out.txt ! -name err.txt -delete
  fi
}

shared_rows() {
  local tool
  for tool in "$@"; do
    check "$tool" 0 out --help
    check "$tool" 2 err --verbose
    check "$tool" 2 err -h
    check "$tool" 2 err -
    check "$tool" 2 err
    check "$tool" 2 err one two three four
  done
}

if ((${#writers[@]})); then
  shared_rows "${writers[@]}"
  check "${writers[0]}" 2 err out.abf --help=no
  if ((failures)); then echo "$failures failures"; exit 1; fi
  echo "all command lines behave"
  exit 0
fi

shared_rows "$abf_dump" "$demo_recording" "$trelk_pairs"
check "$abf_dump" 2 err --help=yes
check "$abf_dump" 0 out x.abf --help
check "$demo_recording" 2 err --output demo.abf
check "$demo_recording" 2 err demo.abf -v
check "$trelk_pairs" 0 out --rule expr --help
check "$trelk_pairs" 2 err --rule expr --pretty
check "$trelk_pairs" 2 err --rules expr 'a'
check "$trelk_pairs" 2 msg --rule nonsense 'a'
check "$trelk_pairs" 2 msg --rule -x 'a'  # the option's value is a rule name, not an option

# Plain arguments still work: a recording is written and dumped, an expression parsed.
check "$demo_recording" 0 none demo.abf
[[ -s demo.abf ]] || { echo "FAIL demo_recording demo.abf wrote nothing"; failures=$((failures + 1)); }
check "$abf_dump" 0 none demo.abf
grep -q '"units": "mV"' out.txt || { echo "FAIL abf_dump demo.abf: no mV channel"; failures=$((failures + 1)); }
check "$abf_dump" 1 none missing.abf
check "$trelk_pairs" 0 none 'ds<a.abf> | roi(1, 2)'
check "$trelk_pairs" 0 none --rule expr 'ds<a.abf>'

if ((failures)); then echo "$failures failures"; exit 1; fi
echo "all command lines behave"
