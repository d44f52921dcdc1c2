// The trelk grammar as PEGTL rules.
//
// Every non-atomic sequence skips whitespace between its elements, and the skip stays
// consumed; a repetition attempts each further element as "skip, element" and gives the skip
// back when the element fails. PEGTL has no implicit whitespace, so wseq, wstar and wplus
// spell this out: token texts then cover exactly the whitespace these rules consume.
#pragma once

#include <tao/pegtl.hpp>

#include "norvane/trelk_parser.hpp"
#include "support/utf8.hpp"
#include "unicode_letter.hpp"

namespace norvane::trelk::grammar {

namespace p = tao::pegtl;

// 0: silent and atomic.
struct WHITESPACE : p::one<' ', '\t', '\n'> {};

// The implicit whitespace skip: never fails.
struct skip : p::star<WHITESPACE> {};

template <typename First, typename... Rest>
struct wseq : p::seq<First, p::seq<skip, Rest>...> {};

template <typename R>
struct wstar : p::opt<R, p::star<skip, R>> {};

template <typename R>
struct wplus : p::seq<R, p::star<skip, R>> {};

// One Unicode letter (General Category L), consumed whole.
struct letter {
  using rule_t = letter;
  using subs_t = p::empty_list;

  template <typename ParseInput>
  [[nodiscard]] static bool match(ParseInput& in) {
    const auto decoded = support::utf8_decode(std::string_view(in.current(), in.size(4)));
    if (!decoded || !is_letter(decoded->code_point)) return false;
    in.bump(decoded->length);
    return true;
  }
};

// Parenthesised nesting deeper than max_nesting_depth fails like any rejected text, which
// bounds the recursion of expr through atom.
template <typename R>
struct bounded_nesting {
  using rule_t = bounded_nesting;
  using subs_t = p::type_list<R>;

  template <p::apply_mode A, p::rewind_mode M, template <typename...> class Action,
            template <typename...> class Control, typename ParseInput, typename... States>
  [[nodiscard]] static bool match(ParseInput& in, States&&... st) {
    if (in.private_depth >= max_nesting_depth) return false;
    ++in.private_depth;
    const bool matched = Control<R>::template match<A, M, Action, Control>(in, st...);
    --in.private_depth;
    return matched;
  }
};

// Pair rules name their Rule value; silent rules do not.
template <Rule R>
struct pair_rule {
  static constexpr Rule pair_id = R;
};

using digit = p::range<'0', '9'>;
using sign = p::one<'+', '-'>;

struct number : wseq<p::opt<p::one<'-'>>, digit, wstar<digit>>, pair_rule<Rule::number> {};

struct fp_number : wseq<p::opt<sign>, p::sor<wseq<p::range<'1', '9'>, wstar<digit>>, p::one<'0'>>,
                        p::opt<wseq<p::one<'.'>, digit, wstar<digit>>>,
                        p::opt<wseq<p::one<'e', 'E'>, p::opt<sign>, digit, wstar<digit>>>>,
                   pair_rule<Rule::fp_number> {};

struct path_char : p::sor<p::ranges<'a', 'z', 'A', 'Z', '0', '9'>,
                          p::one<'.', '/', '_', '-', ':', '\\', ' ', '+', '=', '@', '#', '$', '%',
                                 '^', '&', '*', '(', ')', '[', ']', '{', '}'>>,
                   pair_rule<Rule::path_char> {};

struct path : wplus<path_char>, pair_rule<Rule::path> {};

struct data_source : wseq<p::string<'d', 's', '<'>, path, p::one<'>'>>,
                     pair_rule<Rule::data_source> {};

struct uom : letter, pair_rule<Rule::uom> {};

struct measurement : wseq<fp_number, wstar<WHITESPACE>, uom>, pair_rule<Rule::measurement> {};

struct between_measurements
    : wseq<measurement, wstar<WHITESPACE>, p::one<','>, wstar<WHITESPACE>, measurement>,
      pair_rule<Rule::between_measurements> {};

struct only : wseq<TAO_PEGTL_STRING("only("), uom, p::one<')'>>, pair_rule<Rule::only> {};

struct roi : wseq<TAO_PEGTL_STRING("roi("), fp_number, p::one<','>, fp_number, p::one<')'>>,
             pair_rule<Rule::roi> {};

struct fit_arg : TAO_PEGTL_STRING("linear"), pair_rule<Rule::fit_arg> {};

struct psd_args : wseq<TAO_PEGTL_STRING("psd("), number, p::one<')'>>, pair_rule<Rule::psd_args> {};

struct xy_args : wseq<TAO_PEGTL_STRING("xy("), number, p::one<')'>>, pair_rule<Rule::xy_args> {};

struct hist_args : wseq<TAO_PEGTL_STRING("hist("), number, p::one<','>, fp_number, p::one<','>,
                        fp_number, p::one<')'>>,
                   pair_rule<Rule::hist_args> {};

struct filer_type : p::one<'l', 'h'>, pair_rule<Rule::filer_type> {};

struct filter_args : wseq<TAO_PEGTL_STRING("filter("), number, p::one<','>, fp_number, p::one<','>,
                          fp_number, p::opt<wseq<p::one<','>, filer_type>>, p::one<')'>>,
                     pair_rule<Rule::filter_args> {};

struct add : p::one<'+'>, pair_rule<Rule::add> {};
struct sub : p::one<'-'>, pair_rule<Rule::sub> {};
struct mul : p::one<'*'>, pair_rule<Rule::mul> {};
struct div : p::one<'/'>, pair_rule<Rule::div> {};
struct pipe : p::one<'|'>, pair_rule<Rule::pipe> {};
struct union_ : p::one<'U'>, pair_rule<Rule::union_> {};

struct expr;

// Silent.
struct atom : p::sor<data_source, fit_arg, only, psd_args, xy_args, hist_args, roi, filter_args,
                     bounded_nesting<wseq<p::one<'('>, expr, p::one<')'>>>> {};

// Silent.
struct operation : p::sor<add, sub, mul, div, pipe, union_> {};

struct expr : wseq<atom, wstar<wseq<operation, atom>>>, pair_rule<Rule::expr> {};

}  // namespace norvane::trelk::grammar
