// Rows appended one by one that stay where they were made: blocks that double in size, so that a table of
// thousands of rows takes a dozen heap blocks, none copied as it grows, and a block's unused end is never touched.
// A caller that has memory touched already (and knows the count) can lend it for the first rows.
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
        for (size_t block = 0; block < blocks_.size(); ++block)
            std::allocator<Row>().deallocate(blocks_[block], kFirstBlock << block);
    }
    StableRows(const StableRows&) = delete;
    StableRows& operator=(const StableRows&) = delete;

    // Room for the first `rows` rows at `memory`, suitably aligned, which the lender frees after this is gone;
    // before the first row, else nothing.
    void Lend(void* memory, size_t rows)
    {
        if (size_ != 0 || memory == nullptr)
            return;
        lent_ = static_cast<Row*>(memory);
        lentRows_ = rows;
    }
    Row& emplace_back()
    {
        if (size_ >= lentRows_ && size_ - lentRows_ == Start(blocks_.size()))
            blocks_.push_back(std::allocator<Row>().allocate(kFirstBlock << blocks_.size()));
        Row* row = new (&Place(size_)) Row();
        ++size_;
        return *row;
    }
    Row& operator[](size_t index) { return Place(index); }
    const Row& operator[](size_t index) const { return const_cast<StableRows*>(this)->Place(index); }
    size_t size() const { return size_; }

    static constexpr size_t kFirstBlock = 16;

private:
    // Block b holds kFirstBlock << b rows, from row Start(b) on after the lent ones.
    static size_t Start(size_t block) { return kFirstBlock * ((size_t(1) << block) - 1); }
    Row& Place(size_t index)
    {
        if (index < lentRows_)
            return lent_[index];
        index -= lentRows_;
        const size_t block = std::bit_width(index / kFirstBlock + 1) - 1;
        return blocks_[block][index - Start(block)];
    }

    Row* lent_ = nullptr;
    size_t lentRows_ = 0;
    std::vector<Row*> blocks_;
    size_t size_ = 0;
};
