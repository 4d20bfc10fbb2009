#pragma once
// The cut may pull in a patch far from the object whose colour and texture
// happen to match it (a smooth shelf item beside a smooth suit). Such a part
// is dropped when nothing the user or the first labels said ties it to the
// object: no object seed, and no pixel within `reach` that the first labels
// called object. Parts the cut grew out of the first labels, or cut off from
// them near by (a thin handle), stay.
//
//   DropNewParts(firstLabels, seeds, candidates, rows, cols, 16, sides);

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace refine {

// labels, seeds (SEED_MAP_* entries, or empty), sides: rows x cols. Only the
// 8-connected object parts of `sides` that hold a pixel of `candidates` (the
// pixels the cut could change) are looked at; a dropped part's pixels become
// background in `sides`.
void DropNewParts(std::span<const std::uint8_t> labels, std::span<const std::uint8_t> seeds,
                  std::span<const std::size_t> candidates, int rows, int cols, int reach,
                  std::vector<std::uint8_t>& sides);

// A part of the object with no object seed, farther than `reach` from every
// part that holds one, is a speck the user would have to undo: a look-alike
// the region cut called object, far from all the user painted. It goes back
// to the background. Nothing happens without object seeds.
void DropFarUnseededParts(std::span<const std::uint8_t> seeds, int rows, int cols, int reach,
                          std::vector<std::uint8_t>& sides);

}  // namespace refine
