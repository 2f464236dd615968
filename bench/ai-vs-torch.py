"""The AI-detail network in PyTorch (CPU, channels-last), weights read from the same ncnn
param/bin pair as our runner, timed per 256 x 256 tile. Prints "torch_ms_per_tile <ms>"."""
import struct
import sys
import time

import numpy as np
import torch

FP16 = 0x01306B47


def load(model_dir):
    lines = [l.split() for l in open(f"{model_dir}/realesrgan-x4fast.param") if l.strip()]
    blob = open(f"{model_dir}/realesrgan-x4fast.bin", "rb").read()
    off = 0
    layers = []
    channels = 3
    upscale = 4

    def floats(n):
        nonlocal off
        v = np.frombuffer(blob, dtype="<f4", count=n, offset=off).copy()
        off += 4 * n
        return v

    for t in lines[2:]:
        kind, params = t[0], dict(p.split("=") for p in t[4 + int(t[2]) + int(t[3]):])
        if kind == "Convolution":
            out = int(params["0"])
            n = out * channels * 9
            tag = struct.unpack_from("<I", blob, off)[0]
            off += 4
            if tag == FP16:
                w = np.frombuffer(blob, dtype="<f2", count=n, offset=off).astype(np.float32)
                off += (2 * n + 3) // 4 * 4
            else:
                w = floats(n)
            conv = torch.nn.Conv2d(channels, out, 3, padding=1)
            conv.weight.data = torch.from_numpy(w.reshape(out, channels, 3, 3))
            conv.bias.data = torch.from_numpy(floats(out))
            layers.append(conv)
            channels = out
        elif kind == "PReLU":
            n = int(params["0"])
            act = torch.nn.PReLU(n)
            act.weight.data = torch.from_numpy(floats(n))
            layers.append(act)
        elif kind == "PixelShuffle":
            upscale = int(params["0"])
    assert off == len(blob)
    return torch.nn.Sequential(*layers), upscale


class Net(torch.nn.Module):
    def __init__(self, body, upscale):
        super().__init__()
        self.body, self.shuffle, self.upscale = body, torch.nn.PixelShuffle(upscale), upscale

    def forward(self, x):
        return self.shuffle(self.body(x)) + torch.nn.functional.interpolate(x, scale_factor=self.upscale, mode="nearest")


def main():
    model_dir, threads, tiles = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 5
    torch.set_num_threads(threads)
    body, upscale = load(model_dir)
    net = Net(body, upscale).eval().to(memory_format=torch.channels_last)
    c, y, xx = np.meshgrid(np.arange(3), np.arange(256), np.arange(256), indexing="ij")
    pattern = ((c * 7 + y * 13 + xx * 17) % 256).astype(np.float32) / 255.0
    x = torch.from_numpy(pattern[None]).contiguous(memory_format=torch.channels_last)
    times = []
    with torch.inference_mode():
        y = net(x)  # warm-up
        for _ in range(tiles):
            t0 = time.perf_counter()
            y = net(x)
            times.append((time.perf_counter() - t0) * 1000)
    times.sort()
    print(f"torch_version {torch.__version__} threads {torch.get_num_threads()}")
    print(f"torch_ms_per_tile {times[0]:.3f}")
    print(f"torch_ms_per_tile_median {times[len(times) // 2]:.3f}")
    print(f"torch_checksum {float(y.double().sum()):.6f}")


if __name__ == "__main__":
    main()
