// Rows appended one by one that stay where they were made: blocks that double in size, so that a table of
// thousands of rows takes a dozen heap blocks, none copied as it grows, and a block's unused end is never touched.
// A caller that has memory touched already (and knows the count) can lend it as the first block.
#pragma once

#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

template <class Row>
class StableRows {
public:
    StableRows() = default;
    ~StableRows()
    {
        for (size_t index = 0; index < size_; ++index)
            (*this)[index].~Row();
        for (const Block& block : blocks_) {
            if (!block.lent)
                std::allocator<Row>().deallocate(block.rows, block.capacity);
        }
    }
    StableRows(const StableRows&) = delete;
    StableRows& operator=(const StableRows&) = delete;

    // Room for the first `rows` rows at `memory`, suitably aligned, which the lender frees after this is gone;
    // before the first row.
    void Lend(void* memory, size_t rows)
    {
        if (size_ != 0 || !blocks_.empty() || memory == nullptr || rows == 0)
            return;
        blocks_.push_back(Block{static_cast<Row*>(memory), 0, rows, true});
        end_ = rows;
    }
    Row& emplace_back()
    {
        if (size_ == end_)
            AddBlock();
        Row* row = new (&Place(size_)) Row();
        ++size_;
        return *row;
    }
    Row& operator[](size_t index) { return Place(index); }
    const Row& operator[](size_t index) const { return const_cast<StableRows*>(this)->Place(index); }
    size_t size() const { return size_; }

    static constexpr size_t kFirstBlock = 16;

private:
    struct Block {
        Row* rows = nullptr;
        size_t start = 0;
        size_t capacity = 0;
        bool lent = false;
    };

    // Each block holds as many rows as all before it and kFirstBlock more: without a lent block, block b starts
    // at kFirstBlock * (2^b - 1).
    void AddBlock()
    {
        const size_t capacity = size_ + kFirstBlock;
        blocks_.push_back(Block{std::allocator<Row>().allocate(capacity), size_, capacity, false});
        if (doubling_ == blocks_.size() - 1 && !blocks_.front().lent)
            ++doubling_;
        end_ = size_ + capacity;
    }

    Row& Place(size_t index)
    {
        // The doubling blocks by arithmetic, those after a lent block by a walk from it.
        if (const size_t block = std::bit_width(index / kFirstBlock + 1) - 1; block < doubling_)
            return blocks_[block].rows[index - blocks_[block].start];
        size_t block = doubling_;
        while (index >= blocks_[block].start + blocks_[block].capacity)
            ++block;
        return blocks_[block].rows[index - blocks_[block].start];
    }

    std::vector<Block> blocks_;
    // How many leading blocks keep to the doubling sizes.
    size_t doubling_ = 0;
    size_t size_ = 0;
    size_t end_ = 0;
};
