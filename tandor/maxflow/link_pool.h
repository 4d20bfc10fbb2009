// Fixed-size entries handed out from blocks and recycled through a free list,
// so the orphan lists of the solver allocate nothing per entry.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include "failure.h"

// Entry needs a pointer member `link` that chains it while it is free.
template <class Entry>
class LinkPool {
public:
    LinkPool(int block_size, ErrorFunction on_error) : block_size_(block_size), on_error_(on_error) {}
    ~LinkPool() {
        while (last_block_) {
            Block* previous = last_block_->previous;
            std::free(last_block_);
            last_block_ = previous;
        }
    }
    LinkPool(const LinkPool&) = delete;
    LinkPool& operator=(const LinkPool&) = delete;

    Entry* take() {
        if (!first_free_) obtain_block();
        Entry* entry = first_free_;
        first_free_ = entry->link;
        return entry;
    }

    void give_back(Entry* entry) {
        entry->link = first_free_;
        first_free_ = entry;
    }

private:
    struct Block {
        Block* previous;
        Entry* entries() { return reinterpret_cast<Entry*>(reinterpret_cast<char*>(this) + kEntriesOffset); }
    };
    static constexpr std::size_t kEntriesOffset =
        (sizeof(Block) + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);

    void obtain_block() {
        void* memory = std::malloc(kEntriesOffset + sizeof(Entry) * static_cast<std::size_t>(block_size_));
        if (!memory) maxflow_detail::fatal(on_error_, maxflow_detail::kNoMemory);
        Block* block = new (memory) Block{last_block_};
        Entry* entries = block->entries();
        for (int k = 0; k < block_size_; ++k) {
            Entry* entry = new (entries + k) Entry{};
            entry->link = k + 1 < block_size_ ? entries + k + 1 : nullptr;
        }
        first_free_ = entries;
        last_block_ = block;
    }

    int block_size_;
    Block* last_block_ = nullptr;
    Entry* first_free_ = nullptr;
    ErrorFunction on_error_;
};
