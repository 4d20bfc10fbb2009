// The changed list: node indices written by the solver during maxflow(),
// stored in chunks that are kept and reused after reset().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "failure.h"

// Hands out int32 slots from fixed-size heap chunks linked in a list, and walks them back in
// order. reserve() writes at `current` and moves to the next kept chunk before it allocates
// another. Each chunk's `next_free` marks the end of its used part, and the scan stops at that
// mark too. reset() only rewinds the marks, so the memory stays until the destructor. The scan
// position lives in the object, so only one scan can run at a time.
class IdChunkList {
public:
    explicit IdChunkList(int chunk_size = 1024, ErrorFunction on_error = nullptr)
        : chunk_size(chunk_size), on_error(on_error) {
        GRAPH_CHECK(chunk_size > 0);
    }
    ~IdChunkList() {
        while (first) {
            Chunk* following = first->next;
            std::free(first);
            first = following;
        }
    }
    IdChunkList(const IdChunkList&) = delete;
    IdChunkList& operator=(const IdChunkList&) = delete;

    // `num` consecutive free slots of the current chunk, taken.
    std::int32_t* reserve(int num) {
        // A run never spans two chunks, so a larger `num` would not fit even in an empty one.
        GRAPH_CHECK(num > 0 && num <= chunk_size);
        if (!current || current->end - current->next_free < num) {
            // A kept chunk after `current` is empty, so it has room for any permitted `num`. With
            // chunk_size 4 and 3 slots taken, reserve(2) moves on and the fourth slot stays
            // unused.
            if (current && current->next) {
                current = current->next;
            } else {
                Chunk* chunk = allocate_chunk();
                if (current) current->next = chunk;
                else first = chunk;
                current = chunk;
            }
        }
        std::int32_t* slots = current->next_free;
        current->next_free += num;
        return slots;
    }

    // Iteration in the order written; nullptr after the last entry.
    const std::int32_t* scan_first() {
        scan_chunk = first;
        scan_slot = first ? first->slots() : nullptr;
        return scan_current();
    }
    const std::int32_t* scan_next() {
        if (!scan_chunk) return nullptr;
        ++scan_slot;
        return scan_current();
    }

    // Forgets every entry and keeps the chunks for the next writes.
    void reset() {
        for (Chunk* chunk = first; chunk; chunk = chunk->next) chunk->next_free = chunk->slots();
        current = first;
        scan_chunk = nullptr;
        scan_slot = nullptr;
    }

    bool empty() const { return !first || first->next_free == first->slots(); }

private:
    struct Chunk {
        std::int32_t* next_free;
        std::int32_t* end;
        Chunk* next;
        std::int32_t* slots() { return reinterpret_cast<std::int32_t*>(this + 1); }
    };

    Chunk* allocate_chunk() {
        // Header and slots share one allocation, so one free() releases both.
        void* memory = std::malloc(sizeof(Chunk) + sizeof(std::int32_t) * static_cast<std::size_t>(chunk_size));
        if (!memory) maxflow_detail::fatal(on_error, maxflow_detail::kNoMemory);
        Chunk* chunk = new (memory) Chunk{nullptr, nullptr, nullptr};
        chunk->next_free = chunk->slots();
        chunk->end = chunk->slots() + chunk_size;
        return chunk;
    }

    const std::int32_t* scan_current() {
        // Also steps over kept chunks that got no entries since reset().
        while (scan_chunk && scan_slot >= scan_chunk->next_free) {
            scan_chunk = scan_chunk->next;
            scan_slot = scan_chunk ? scan_chunk->slots() : nullptr;
        }
        return scan_chunk ? scan_slot : nullptr;
    }

    int chunk_size;
    Chunk* first = nullptr;
    Chunk* current = nullptr;
    Chunk* scan_chunk = nullptr;
    std::int32_t* scan_slot = nullptr;
    ErrorFunction on_error;
};
