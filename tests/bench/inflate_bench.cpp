// DEFLATE decoding rate of the package reader on 64 MiB of game-data-like
// bytes (text runs mixed with noise) that zlib compressed at its default
// level; the aim is 100 MB/s or more of output.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <random>
#include <vector>

#include "mods/inflate.h"

namespace {

std::vector<uint8_t> sample_bytes(size_t size) {
    std::vector<uint8_t> out(size);
    std::mt19937 rng(11);
    static const char kWords[] = "sprite palette tile map music bank level boss ";
    for (size_t i = 0; i < size; i++)
        out[i] = (rng() & 7) ? static_cast<uint8_t>(kWords[(i / 3 + (rng() & 3)) % (sizeof kWords - 1)])
                             : static_cast<uint8_t>(rng());
    return out;
}

std::vector<uint8_t> deflate_raw(const std::vector<uint8_t> &data) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void BM_InflateRaw64MiB(benchmark::State &state) {
    const std::vector<uint8_t> data = sample_bytes(64u << 20);
    const std::vector<uint8_t> stream = deflate_raw(data);
    // One untimed run first: the output's pages are then mapped, as they
    // are for every entry after the first of an install.
    std::vector<uint8_t> out;
    inflate_raw(stream.data(), stream.size(), data.size(), out);
    for (auto _ : state) {
        if (!inflate_raw(stream.data(), stream.size(), data.size(), out)) {
            state.SkipWithError("inflate_raw refused zlib's stream");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != data) state.SkipWithError("inflate_raw gave different bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_InflateRaw64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
