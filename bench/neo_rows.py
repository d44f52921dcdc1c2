"""Neo's reading of the recordings that the benchmarks write, through its public API
(neo.rawio.AxonRawIO: parse_header, then get_analogsignal_chunk and rescale_signal_raw_to_float
per channel and segment), as a scientist's script reads ABF files with it."""
import struct

# The fields of the ABF2 header that Neo reads and the project's writer leaves at zero or
# names itself: the start date (yyyymmdd), the episode count, and the section table's entries
# (block, bytes of an entry, entries) of the channels, the strings, the samples and the sweeps'
# synch array.
EPISODES_OFFSET = 12
START_DATE_OFFSET = 16
ADC_SECTION_OFFSET = 92
STRINGS_SECTION_OFFSET = 220
DATA_SECTION_OFFSET = 236
SYNCH_SECTION_OFFSET = 316
WRITER_CREATOR = b"Voluk test writer"


def make_neo_readable(path):
    """Neo's AxonRawIO takes only files as acquisition software writes them: a real start date,
    a creator text that names an Axon program (it finds the strings section's texts by that
    name), and for sweeps the synch array that gives each one's place. The project's test writer
    writes none of them. This gives the file all three: the creator as "Clampex" padded to the
    same length, so that the strings keep their positions, and the synch array in blocks after
    the samples; the samples, their scaling and the other sections stay as they are, and every
    reader reads the same file."""
    with open(path, "r+b") as f:
        header = bytearray(f.read(512))
        struct.pack_into("<I", header, START_DATE_OFFSET, 20260101)
        block, size, _ = struct.unpack_from("<IIQ", header, STRINGS_SECTION_OFFSET)
        f.seek(block * 512)
        strings = f.read(size)
        at = strings.find(b"\x00" + WRITER_CREATOR + b"\x00")
        if at < 0:
            raise ValueError(f"{path}: no creator text of the project's writer to replace")
        f.seek(block * 512 + at + 1)
        f.write(b"Clampex".ljust(len(WRITER_CREATOR), b" "))
        (episodes,) = struct.unpack_from("<I", header, EPISODES_OFFSET)
        if episodes > 1:
            block, entry_bytes, entries = struct.unpack_from("<IIQ", header, DATA_SECTION_OFFSET)
            synch_block = -(-(block * 512 + entry_bytes * entries) // 512)
            per_sweep = entries // episodes  # samples of every channel, interleaved
            f.truncate(synch_block * 512)
            f.seek(synch_block * 512)
            # Each sweep's start in samples of one channel and its length in all channels'.
            (channels,) = struct.unpack_from("<Q", header, ADC_SECTION_OFFSET + 8)
            f.write(b"".join(struct.pack("<ii", s * per_sweep // channels, per_sweep)
                             for s in range(episodes)))
            struct.pack_into("<IIQ", header, SYNCH_SECTION_OFFSET, synch_block, 8, episodes)
        f.seek(0)
        f.write(header)


def open_recording(path):
    from neo.rawio import AxonRawIO

    reader = AxonRawIO(filename=path)
    reader.parse_header()
    return reader


def units(reader):
    return [str(u) for u in reader.header["signal_channels"]["units"]]


def channel_samples(reader, channel, segment=0, start=None, stop=None):
    """One channel of one segment (a sweep, or the whole of a gap-free recording) as float64."""
    raw = reader.get_analogsignal_chunk(block_index=0, seg_index=segment, i_start=start,
                                        i_stop=stop, stream_index=0, channel_indexes=[channel])
    return reader.rescale_signal_raw_to_float(raw, dtype="float64", stream_index=0,
                                              channel_indexes=[channel])[:, 0]


def load_rows(path):
    """The rows of a gap-free recording, one per channel in the file's order (mV, then pA)."""
    reader = open_recording(path)
    return [channel_samples(reader, c) for c in range(len(units(reader)))]


def load_sweeps(path, window=None):
    """Per channel, a sweeps × samples float64 array of an episodic recording; `window`, given
    as (start, stop) in samples or as a function of the sweep's length, reads only that part
    of each sweep."""
    import numpy as np

    reader = open_recording(path)
    sweeps = reader.segment_count(block_index=0)
    length = reader.get_signal_size(block_index=0, seg_index=0, stream_index=0)
    start, stop = (0, length) if window is None else (
        window(length) if callable(window) else window)
    out = []
    for c in range(len(units(reader))):
        rows = np.empty((sweeps, stop - start))
        for s in range(sweeps):
            rows[s] = channel_samples(reader, c, s, start, stop)
        out.append(rows)
    return out
