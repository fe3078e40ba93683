#include "output/Thumbnail.h"

#include <algorithm>

namespace {

// The source pixels that one new pixel covers along one direction, and the length each shares
// with it. Measured so that a source pixel is `to` long and a new one `from` long: every length
// is a whole number, and the lengths of one new pixel add up to `from`.
struct Span {
    uint32_t first = 0;
    std::vector<uint32_t> shares;
};

std::vector<Span> Spans(uint32_t from, uint32_t to) {
    std::vector<Span> spans(to);
    for (uint32_t n = 0; n < to; ++n) {
        const uint64_t begin = uint64_t(n) * from;
        const uint64_t end = begin + from;
        Span& span = spans[n];
        span.first = uint32_t(begin / to);
        for (uint64_t source = span.first; source * to < end; ++source) {
            const uint64_t lo = std::max(begin, source * to);
            const uint64_t hi = std::min(end, (source + 1) * to);
            span.shares.push_back(uint32_t(hi - lo));
        }
    }
    return spans;
}

} // namespace

ImageSize ScaledSize(uint32_t width, uint32_t height, uint32_t target) {
    if (target == 0 || target >= width)
        return {width, height};
    const uint64_t twice = uint64_t(height) * target * 2 / width;
    const uint32_t rounded = uint32_t((twice + 1) / 2);
    return {target, std::max<uint32_t>(rounded, 1)};
}

void ScaleArea(const uint8_t* cells, uint32_t width, uint32_t height, ImageSize size,
               std::vector<uint8_t>& out) {
    const std::vector<Span> columns = Spans(width, size.width);
    const std::vector<Span> rows = Spans(height, size.height);
    // Each new row's sums, the shares of both directions multiplied in: at most
    // 255 x width x height per channel.
    std::vector<uint64_t> down(size_t(size.width) * 3);
    out.resize(size_t(size.width) * size.height * 4);
    const uint64_t whole = uint64_t(width) * height;
    for (uint32_t y = 0; y < size.height; ++y) {
        std::fill(down.begin(), down.end(), 0);
        const Span& rowSpan = rows[y];
        for (size_t j = 0; j < rowSpan.shares.size(); ++j) {
            const uint8_t* row = cells + (size_t(rowSpan.first) + j) * width * 4;
            for (uint32_t x = 0; x < size.width; ++x) {
                const Span& span = columns[x];
                uint64_t sum[3] = {0, 0, 0};
                const uint8_t* cell = row + size_t(span.first) * 4;
                for (uint32_t share : span.shares) {
                    for (int c = 0; c < 3; ++c)
                        sum[c] += uint64_t(share) * cell[c];
                    cell += 4;
                }
                for (int c = 0; c < 3; ++c)
                    down[size_t(x) * 3 + c] += sum[c] * rowSpan.shares[j];
            }
        }
        uint8_t* target = out.data() + size_t(y) * size.width * 4;
        for (uint32_t x = 0; x < size.width; ++x, target += 4) {
            for (int c = 0; c < 3; ++c)
                target[c] = uint8_t((down[size_t(x) * 3 + c] + whole / 2) / whole);
            target[3] = 255;
        }
    }
}
