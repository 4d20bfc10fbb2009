#pragma once
// Seed labels and region states, shared by the engine's stages.

// Seed labels, in the seed lists and the seed map.
constexpr int SEED_NONE = 0;
constexpr int SEED_OBJECT = 1;
constexpr int SEED_BACKGROUND = 2;

// Region states.
constexpr int REGION_UNREACHED = 0;
constexpr int REGION_OBJECT = 1;
constexpr int REGION_BACKGROUND = -1;
constexpr int REGION_PENDING = 2;
