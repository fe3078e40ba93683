// Contact sheets (--sheet CxR): the frames of one clip, in number order, laid row by row into
// sheets of C columns and R rows, each tile a frame's image (after --width), tiles touching, a
// tile without a frame black. Sheet s holds the numbers (s - 1) x C x R + 1 to s x C x R. Only
// the layout and the pixels live here; the file output writes each sheet once it is whole.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "output/ImageFormat.h"
#include "output/ReusedBuffers.h"
#include "output/Thumbnail.h"
#include "run/SlimLock.h"

// The sheet a number's frame lies in, from 1.
[[nodiscard]] uint64_t SheetOf(uint64_t outputNumber, const SheetGrid& grid);

// A sheet ready to be written: RGBA cells of size, black where no frame came.
struct WholeSheet {
    uint64_t sheet = 0;
    ImageSize size;
    std::vector<uint8_t> cells;
    uint64_t images = 0;   // tiles that hold a frame's image
    uint64_t expected = 0; // tiles whose number was planned
};

// Any thread: each number's frame ends once, with Place or Miss; whoever ends the last frame of
// a sheet gets it back, whole, to write. The tile size is the first image's.
class ContactSheets {
public:
    ContactSheets(SheetGrid grid, uint32_t width) : grid_(grid), width_(width) {}

    // Lays the number's image, scaled to --width, into its tile. planned: the numbers planned so
    // far (0: not known; then only TakeRest gives the sheet). Throws std::bad_alloc.
    [[nodiscard]] std::optional<WholeSheet> Place(uint64_t number, uint32_t width, uint32_t height,
                                                  const uint8_t* cells, uint64_t planned);
    // The number's frame gave no image: its tile stays black. Throws std::bad_alloc.
    [[nodiscard]] std::optional<WholeSheet> Miss(uint64_t number, uint64_t planned);

    // At the end, on the main thread: every sheet still open, its missing tiles black. None when
    // no frame of the run gave an image (the tile size is not known). Throws std::bad_alloc.
    [[nodiscard]] std::vector<WholeSheet> TakeRest(uint64_t planned);
    // At the end of a stopped run: the open sheets are dropped.
    void Drop();

private:
    struct Open {
        std::vector<uint8_t> cells; // empty until the tile size is known and a tile is laid
        uint64_t ended = 0;
        uint64_t images = 0;
    };

    using Lock = std::unique_lock<SlimMutex>;
    [[nodiscard]] ImageSize SheetSize() const;
    [[nodiscard]] uint64_t Expected(uint64_t sheet, uint64_t planned) const;
    // Makes the sheet's cells when the tile size is known; throws std::bad_alloc.
    void Allocate(Open& open) const;
    [[nodiscard]] std::optional<WholeSheet> EndOne(uint64_t sheet, Open& open, uint64_t planned);

    const SheetGrid grid_;
    const uint32_t width_;
    ReusedBuffers scaled_; // frames scaled to their tiles
    SlimMutex mutex_;
    std::optional<ImageSize> tile_;
    std::map<uint64_t, Open> open_;
};
