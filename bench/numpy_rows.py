"""The NumPy reading of the two-channel gap-free recording that bench_load writes, shared by the
benchmark scripts that compare with it."""
import struct


def scaled_channels(path):
    """The memory-mapped frames (samples × 2) and each channel's scale and offset."""
    import numpy as np

    with open(path, "rb") as f:
        header = f.read(512)
    block, entry_bytes, entries = struct.unpack_from("<IIQ", header, 236)
    assert entry_bytes == 2
    f32 = np.float32
    # The scaling that the benchmarks' writer gives its channels, in single-precision steps:
    # 1 / scale factor / signal gain / programmable gain × range / resolution.
    scales = [f32(f32(f32(f32(1.0) / f32(1.0)) / f32(1.0)) * f32(10.0)) / f32(32768.0),
              f32(f32(f32(f32(1.0) / f32(2.0)) / f32(1.0)) * f32(10.0)) / f32(32768.0)]
    offsets = [f32(0.5), f32(0.0)]
    frames = np.memmap(path, dtype="<i2", mode="r", offset=block * 512,
                       shape=(entries,)).reshape(-1, 2)
    return frames, scales, offsets


def load_sweeps(path, samples=20000):
    """The episodic recording that bench/sweeps_recording writes (the same channels and
    scaling): per channel, a sweeps × samples float64 array."""
    import numpy as np

    frames, scales, offsets = scaled_channels(path)
    return [(frames[:, c].astype(np.float32) * scales[c] + offsets[c]).astype(np.float64)
            .reshape(-1, samples) for c in range(2)]


def load_rows(path):
    """Memory-maps the int16 samples, de-interleaves, scales in float32, widens to float64:
    the rows of the two groups (mV first in the file, pA second)."""
    import numpy as np

    frames, scales, offsets = scaled_channels(path)
    return [(frames[:, c].astype(np.float32) * scales[c] + offsets[c]).astype(np.float64)
            for c in range(2)]
