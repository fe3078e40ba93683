/*
 * Lays frames as tiles into sheets held in memory, and hands each sheet out by value for the
 * caller to write. Place copies an image in and Miss only counts; both then go through EndOne,
 * which gives up the sheet once its planned numbers have ended. The open sheets and the tile size
 * are shared between threads under one lock. TakeRest hands over what is still open at the end,
 * and Drop discards it.
 */
#include "run/ContactSheets.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "output/StillWriter.h"

// With 3 columns and 2 rows, numbers 1 to 6 give sheet 1 and 7 gives sheet 2; 0 stays 0 rather
// than wrapping round.
uint64_t SheetOf(uint64_t outputNumber, const SheetGrid& grid) {
    return outputNumber == 0 ? 0 : (outputNumber - 1) / grid.Tiles() + 1;
}

ImageSize ContactSheets::SheetSize() const {
    return {tile_->width * grid_.columns, tile_->height * grid_.rows};
}

// The last sheet may be short: with 6 tiles a sheet and 14 planned, sheet 3 has 12 before it and
// expects 2.
uint64_t ContactSheets::Expected(uint64_t sheet, uint64_t planned) const {
    const uint64_t before = (sheet - 1) * grid_.Tiles();
    return planned <= before ? 0 : std::min(grid_.Tiles(), planned - before);
}

void ContactSheets::Allocate(Open& open) const {
    if (!tile_ || !open.cells.empty())
        return;
    const ImageSize size = SheetSize();
    open.cells.assign(size_t(size.width) * size.height * 4, 0); // black
}

std::optional<WholeSheet> ContactSheets::Place(uint64_t number, uint32_t width, uint32_t height,
                                               const uint8_t* cells, uint64_t planned) {
    // Scaled before the lock is taken: the threads wait on each other only for the copy.
    ReusedBuffers::Lease scaled(scaled_);
    ImageSize size;
    cells = ScaledCells(cells, width, height, width_, scaled.Bytes(), size);
    const uint64_t sheet = SheetOf(number, grid_);
    Lock lock(mutex_);
    if (!tile_)
        tile_ = size;
    Open& open = open_[sheet];
    Allocate(open);
    // With 3 columns and 2 rows, number 11 is tile 4 of sheet 2, so column 1, row 1.
    const uint64_t tile = (number - 1) % grid_.Tiles();
    const size_t sheetWidth = size_t(tile_->width) * grid_.columns;
    const size_t left = size_t(tile % grid_.columns) * tile_->width;
    const size_t top = size_t(tile / grid_.columns) * tile_->height;
    // A frame of another size than the first is cut to its tile, or leaves black around it.
    const size_t across = std::min(size.width, tile_->width);
    const uint32_t rows = std::min(size.height, tile_->height);
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(open.cells.data() + ((top + y) * sheetWidth + left) * 4,
                    cells + size_t(y) * size.width * 4, across * 4);
    ++open.images;
    return EndOne(sheet, open, planned);
}

std::optional<WholeSheet> ContactSheets::Miss(uint64_t number, uint64_t planned) {
    const uint64_t sheet = SheetOf(number, grid_);
    Lock lock(mutex_);
    return EndOne(sheet, open_[sheet], planned);
}

// Called with the lock held. A sheet whose frames all missed before any image came stays open for
// TakeRest, as its size is not known yet.
std::optional<WholeSheet> ContactSheets::EndOne(uint64_t sheet, Open& open, uint64_t planned) {
    ++open.ended;
    if (open.ended < Expected(sheet, planned) || !tile_)
        return std::nullopt;
    // A sheet with only missed frames has no cells until here.
    Allocate(open);
    WholeSheet whole{sheet, SheetSize(), std::move(open.cells), open.images,
                     Expected(sheet, planned)};
    // Last, since open refers into the map.
    open_.erase(sheet);
    return whole;
}

std::vector<WholeSheet> ContactSheets::TakeRest(uint64_t planned) {
    Lock lock(mutex_);
    std::vector<WholeSheet> rest;
    if (!tile_)
        return rest;
    for (auto& [sheet, open] : open_) {
        Allocate(open);
        rest.push_back(
            {sheet, SheetSize(), std::move(open.cells), open.images, Expected(sheet, planned)});
    }
    open_.clear();
    return rest;
}

void ContactSheets::Drop() {
    Lock lock(mutex_);
    open_.clear();
}
