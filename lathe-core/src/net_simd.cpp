// Vector kernels for the network's layers. Each output keeps its own
// accumulator and adds the products in input order with separate multiplies
// and adds (never fused), exactly as the scalar kernel does, so every kernel
// gives the same bits. A tile of several frames times several output blocks
// runs at once: its accumulators are independent chains of adds, enough of
// them to keep the add pipes busy, and each weight load serves every frame
// of the tile.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "lathe/net.h"

namespace lathe::net {
namespace {

// Floats of one output block in a frame: 8 outputs for both channels.
constexpr std::size_t pair_block = channels * block_width;

// The (left, right) input pair at `pair` as one 64-bit value, for a broadcast
// that fills a register with it.
inline double input_pair(const float* pair) noexcept {
    double both;
    std::memcpy(&both, pair, sizeof both);
    return both;
}

// Runs one tile: `Frames` frames from `first_frame` times `Blocks` output
// blocks from `first_block`.
using TileKernel = void (*)(const PairedLayer& layer, const LayerBatch& batch, std::size_t first_frame,
                            std::size_t first_block, Finish finish) noexcept;

template <std::size_t MaxFrames, std::size_t MaxBlocks>
using TileTable = std::array<std::array<TileKernel, MaxBlocks>, MaxFrames>;

// Covers the layer's blocks in groups of up to MaxBlocks and, per group, the
// batch's frames in tiles of up to MaxFrames; entry [f - 1][b - 1] of `tiles`
// runs f frames times b blocks. Each group's weights stay in the cache while
// its tiles run.
template <std::size_t MaxFrames, std::size_t MaxBlocks>
void apply_in_tiles(const TileTable<MaxFrames, MaxBlocks>& tiles, const PairedLayer& layer,
                    const LayerBatch& batch, Finish finish) noexcept {
    for (std::size_t b = 0; b < layer.blocks; b += MaxBlocks) {
        const std::size_t blocks = std::min(MaxBlocks, layer.blocks - b);
        for (std::size_t f = 0; f < batch.frames; f += MaxFrames) {
            const std::size_t frames = std::min(MaxFrames, batch.frames - f);
            tiles[frames - 1][blocks - 1](layer, batch, f, b, finish);
        }
    }
}

template <template <std::size_t, std::size_t> class Tile, std::size_t Frames, std::size_t... B>
constexpr auto tile_row(std::index_sequence<B...>) {
    return std::array<TileKernel, sizeof...(B)>{&Tile<Frames, B + 1>::run...};
}

template <template <std::size_t, std::size_t> class Tile, std::size_t MaxBlocks, std::size_t... F>
constexpr auto tile_rows(std::index_sequence<F...>) {
    return std::array<std::array<TileKernel, MaxBlocks>, sizeof...(F)>{
        tile_row<Tile, F + 1>(std::make_index_sequence<MaxBlocks>{})...};
}

template <template <std::size_t, std::size_t> class Tile, std::size_t MaxFrames, std::size_t MaxBlocks>
constexpr TileTable<MaxFrames, MaxBlocks> tile_table() {
    return tile_rows<Tile, MaxBlocks>(std::make_index_sequence<MaxFrames>{});
}

// AVX2: an output block is two 8-lane registers, outputs 0-3 and 4-7 of the
// block, each output's left and right side by side.
template <std::size_t Frames, std::size_t Blocks>
struct Avx2Tile {
    static constexpr std::size_t halves = 2;

    __attribute__((target("avx2"))) static void run(const PairedLayer& layer, const LayerBatch& batch,
                                                    std::size_t first_frame, std::size_t first_block,
                                                    Finish finish) noexcept {
        const FrameJob* jobs = batch.jobs + first_frame;
        const std::size_t block_stride = layer.inputs * pair_block;
        const float* w = layer.weights.data() + first_block * block_stride;
        __m256 acc[Frames][Blocks][halves];
#pragma GCC unroll 16
        for (std::size_t b = 0; b < Blocks; ++b) {
#pragma GCC unroll 16
            for (std::size_t h = 0; h < halves; ++h) {
                const __m256 bias = _mm256_loadu_ps(layer.bias.data() + (first_block + b) * pair_block + 8 * h);
#pragma GCC unroll 16
                for (std::size_t f = 0; f < Frames; ++f) acc[f][b][h] = bias;
            }
        }
        for (std::size_t run = 0; run < batch.runs; ++run) {
            const float* x[Frames];
#pragma GCC unroll 16
            for (std::size_t f = 0; f < Frames; ++f) x[f] = jobs[f].in[run];
            for (std::size_t i = 0; i < batch.run_length; ++i, w += pair_block) {
                __m256 pair[Frames];
#pragma GCC unroll 16
                for (std::size_t f = 0; f < Frames; ++f) {
                    pair[f] = _mm256_castpd_ps(_mm256_set1_pd(input_pair(x[f] + channels * i)));
                }
#pragma GCC unroll 16
                for (std::size_t b = 0; b < Blocks; ++b) {
#pragma GCC unroll 16
                    for (std::size_t h = 0; h < halves; ++h) {
                        const __m256 weight = _mm256_loadu_ps(w + b * block_stride + 8 * h);
#pragma GCC unroll 16
                        for (std::size_t f = 0; f < Frames; ++f) {
                            acc[f][b][h] = _mm256_add_ps(acc[f][b][h], _mm256_mul_ps(pair[f], weight));
                        }
                    }
                }
            }
        }
#pragma GCC unroll 16
        for (std::size_t f = 0; f < Frames; ++f) {
#pragma GCC unroll 16
            for (std::size_t b = 0; b < Blocks; ++b) {
#pragma GCC unroll 16
                for (std::size_t h = 0; h < halves; ++h) {
                    const std::size_t at = (first_block + b) * pair_block + 8 * h;
                    __m256 sum = acc[f][b][h];
                    if (finish == Finish::residual_relu) {
                        sum = _mm256_add_ps(sum, _mm256_loadu_ps(jobs[f].residual + at));
                    }
                    // maxps returns its second operand when either is NaN or
                    // both are zero, so max(v, +0) is exactly ReLU with NaN
                    // mapped to 0.
                    if (finish != Finish::plain) sum = _mm256_max_ps(sum, _mm256_setzero_ps());
                    _mm256_storeu_ps(jobs[f].out + at, sum);
                }
            }
        }
    }
};

// AVX-512: an output block is one 16-lane register, each output's left and
// right side by side.
template <std::size_t Frames, std::size_t Blocks>
struct Avx512Tile {
    __attribute__((target("avx512f,avx512dq"))) static void run(const PairedLayer& layer,
                                                                 const LayerBatch& batch,
                                                                 std::size_t first_frame,
                                                                 std::size_t first_block,
                                                                 Finish finish) noexcept {
        const FrameJob* jobs = batch.jobs + first_frame;
        const std::size_t block_stride = layer.inputs * pair_block;
        const float* w = layer.weights.data() + first_block * block_stride;
        __m512 acc[Frames][Blocks];
#pragma GCC unroll 16
        for (std::size_t b = 0; b < Blocks; ++b) {
            const __m512 bias = _mm512_loadu_ps(layer.bias.data() + (first_block + b) * pair_block);
#pragma GCC unroll 16
            for (std::size_t f = 0; f < Frames; ++f) acc[f][b] = bias;
        }
        for (std::size_t run = 0; run < batch.runs; ++run) {
            const float* x[Frames];
#pragma GCC unroll 16
            for (std::size_t f = 0; f < Frames; ++f) x[f] = jobs[f].in[run];
            for (std::size_t i = 0; i < batch.run_length; ++i, w += pair_block) {
                __m512 weight[Blocks];
#pragma GCC unroll 16
                for (std::size_t b = 0; b < Blocks; ++b) weight[b] = _mm512_loadu_ps(w + b * block_stride);
#pragma GCC unroll 16
                for (std::size_t f = 0; f < Frames; ++f) {
                    const __m512 pair = _mm512_castpd_ps(_mm512_set1_pd(input_pair(x[f] + channels * i)));
#pragma GCC unroll 16
                    for (std::size_t b = 0; b < Blocks; ++b) {
                        acc[f][b] = _mm512_add_ps(acc[f][b], _mm512_mul_ps(pair, weight[b]));
                    }
                }
            }
        }
#pragma GCC unroll 16
        for (std::size_t f = 0; f < Frames; ++f) {
#pragma GCC unroll 16
            for (std::size_t b = 0; b < Blocks; ++b) {
                const std::size_t at = (first_block + b) * pair_block;
                __m512 sum = acc[f][b];
                if (finish == Finish::residual_relu) sum = _mm512_add_ps(sum, _mm512_loadu_ps(jobs[f].residual + at));
                // The maskless form trips a false uninitialised-value warning
                // in GCC 12's headers; an all-lanes mask compiles the same.
                if (finish != Finish::plain) sum = _mm512_maskz_max_ps(0xFFFF, sum, _mm512_setzero_ps());
                _mm512_storeu_ps(jobs[f].out + at, sum);
            }
        }
    }
};

// Tiles of four frames: each weight register serves four frames, so the
// loads stay well below the multiplies, and the eight (AVX2) or twelve
// (AVX-512) accumulators are more chains than the adds' latency times the
// adds issued per cycle. With AVX2's sixteen registers a tile covers one
// output block; wider tiles spill or fold the weight loads into the
// multiplies, which measured slower.
constexpr auto avx2_tiles = tile_table<Avx2Tile, 4, 1>();
constexpr auto avx512_tiles = tile_table<Avx512Tile, 4, 3>();

}  // namespace

void apply_avx2(const PairedLayer& layer, const LayerBatch& batch, Finish finish) noexcept {
    apply_in_tiles(avx2_tiles, layer, batch, finish);
}

void apply_avx512(const PairedLayer& layer, const LayerBatch& batch, Finish finish) noexcept {
    apply_in_tiles(avx512_tiles, layer, batch, finish);
}

}  // namespace lathe::net
