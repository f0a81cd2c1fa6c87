// Counted pointers: sharing, release order, self-assignment and conversions between the two forms.
#include "msi/IMsiObject.h"
#include "msi/MsiSmartPtr.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Counts its own deletions so that the tests see exactly when the last holder lets go.
class Probe : public IMsiObject {
public:
    explicit Probe(int* deleted) : deleted_(deleted) {}
    ~Probe() override { ++*deleted_; }
    MSIHANDLE GetHandle() const override { return 42; }
    IPylonString& Describe(IPylonString& text) override { return text; }

private:
    int* deleted_;
};

TEST(CountedHandles, LastReleaseDeletesEarlierReleasesOnlyCount)
{
    int deleted = 0;
    {
        MsiSmartPtr<Probe> first(new Probe(&deleted));
        EXPECT_EQ(first->GetRefCount(), 1);
        {
            SmartPtr<Probe> second(first);
            MsiSmartPtr<Probe> third(second);
            EXPECT_EQ(first->GetRefCount(), 3);
            EXPECT_EQ(third.GetHandle(), 42u);
        }
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(first->GetRefCount(), 1);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(CountedHandles, AssigningTheSameObjectKeepsItAlive)
{
    int deleted = 0;
    MsiSmartPtr<Probe> a(new Probe(&deleted));
    MsiSmartPtr<Probe>& alias = a;
    a = alias;
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(a->GetRefCount(), 1);

    // A second pointer holding the same object whose count is 1: assigning it over the first.
    Probe* raw = a.Get();
    SmartPtr<Probe> b;
    b = raw;
    a.Reset();
    EXPECT_EQ(raw->GetRefCount(), 1);
    b = raw;
    b = SmartPtr<Probe>(b);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(raw->GetRefCount(), 1);

    // Replacing the held object releases the old one after taking the new one.
    int otherDeleted = 0;
    b = new Probe(&otherDeleted);
    EXPECT_EQ(deleted, 1);
    b.Reset();
    EXPECT_EQ(otherDeleted, 1);
}

TEST(CountedHandles, EmptyPointersConvertAndReleaseQuietly)
{
    MsiSmartPtr<Probe> empty;
    SmartPtr<Probe> converted(empty);
    EXPECT_FALSE(converted.IsValid());
    EXPECT_EQ(converted.Get(), nullptr);
    MsiSmartPtr<Probe> back;
    back = converted;
    EXPECT_FALSE(back.IsValid());
    converted.Reset();
    back.Reset();
}

TEST(CountedHandles, MovesHandTheReferenceOver)
{
    int deleted = 0;
    MsiSmartPtr<Probe> a(new Probe(&deleted));
    MsiSmartPtr<Probe> b(std::move(a));
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(b->GetRefCount(), 1);
    SmartPtr<Probe> c;
    c = std::move(b);
    EXPECT_EQ(c->GetRefCount(), 1);
    c = std::move(c);
    EXPECT_EQ(deleted, 0);
    c.Reset();
    EXPECT_EQ(deleted, 1);
}

// A pointer handed by value into an operation that throws is released exactly once.
void Consume(MsiSmartPtr<Probe> held) { throw std::runtime_error("fails"); }

TEST(CountedHandles, ByValueArgumentIsReleasedOnceWhenTheCallThrows)
{
    int deleted = 0;
    MsiSmartPtr<Probe> a(new Probe(&deleted));
    EXPECT_THROW(Consume(a), std::runtime_error);
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_THROW(Consume(MsiSmartPtr<Probe>(new Probe(&deleted))), std::runtime_error);
    EXPECT_EQ(deleted, 1);
}

} // namespace
