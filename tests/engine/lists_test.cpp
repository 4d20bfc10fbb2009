/*
 * Checks the edge behaviour of lists counted from 1, of a stack, and of the names derived from an
 * image path. Reading, removing or popping where there is no element gives the element type's zero
 * value, and a refused insert returns false and leaves the contents alone. Each test builds its
 * own containers, so no state passes from one test to another.
 */
#include "companion_names.h"
#include "mylist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> Contents(const IndexList& list) { return {list.begin(), list.end()}; }

}  // namespace

TEST(MyList, ReadingOutsideGivesTheZeroValue) {
    IndexList ints;
    ints.Append(4);
    EXPECT_EQ(ints.Get(0), 0);
    EXPECT_EQ(ints.Get(2), 0);
    EXPECT_EQ(ints.Get(1), 4);
    PointList points;
    points.Append(3, 5);
    EXPECT_EQ(points.Get(2), Point(0, 0));
    EXPECT_EQ(points.Last(), Point(3, 5));
    // With pointers as elements the zero value is a null pointer, so the result alone can't tell a
    // stored null from a position outside the list.
    MyList<IndexList*> lists;
    EXPECT_EQ(lists.Get(1), nullptr);
    EXPECT_EQ(lists.Last(), nullptr);
    EXPECT_EQ(ints.GetCount(), 1u);
}

TEST(MyList, InsertAndRemovePositions) {
    IndexList list;
    EXPECT_FALSE(list.Insert(0, 1));
    EXPECT_FALSE(list.Insert(2, 1));
    EXPECT_TRUE(list.Insert(1, 7));
    // Inserting at an occupied position moves the later elements up: 7, then 5 at position 1, then
    // 6 at position 2 gives 5, 6, 7.
    EXPECT_TRUE(list.Insert(1, 5));
    EXPECT_TRUE(list.Insert(2, 6));
    EXPECT_FALSE(list.Insert(5, 9));
    EXPECT_EQ(Contents(list), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(list.RemoveAt(1), 5);
    EXPECT_EQ(Contents(list), (std::vector<int>{6, 7}));
    EXPECT_EQ(list.RemoveAt(3), 0);
    EXPECT_EQ(list.RemoveAt(0), 0);
    EXPECT_EQ(Contents(list), (std::vector<int>{6, 7}));
    EXPECT_EQ(list.RemoveLast(), 7);
    EXPECT_EQ(list.RemoveLast(), 6);
    EXPECT_EQ(list.RemoveLast(), 0);
    EXPECT_TRUE(list.IsEmpty());
}

TEST(MyList, GrowthDoublesAndKeepsOrder) {
    IndexList list;
    EXPECT_EQ(list.Capacity(), 200u);
    // The first 200 elements fill the starting capacity exactly; element 201 doubles it to 400 and
    // element 401 to 800.
    for (int i = 1; i <= 200; ++i) list.Append(i);
    EXPECT_EQ(list.Capacity(), 200u);
    list.Append(201);
    EXPECT_EQ(list.Capacity(), 400u);
    for (int i = 202; i <= 401; ++i) list.Append(i);
    EXPECT_EQ(list.Capacity(), 800u);
    for (std::uint32_t i = 1; i <= 401; ++i) ASSERT_EQ(list.Get(i), static_cast<int>(i));
}

TEST(MyStack, LastInFirstOutAndEmptyPops) {
    MyStack<Point> points;
    EXPECT_EQ(points.Pop(), Point(0, 0));
    EXPECT_EQ(points.GetDepth(), 0u);
    MyStack<std::int32_t> ints;
    EXPECT_EQ(ints.Pop(), 0);
    ints.Push(1);
    ints.Push(2);
    ints.Push(3);
    EXPECT_EQ(ints.Pop(), 3);
    EXPECT_EQ(ints.Pop(), 2);
    EXPECT_EQ(ints.Pop(), 1);
    EXPECT_TRUE(ints.IsEmpty());
    points.Push(1, 2);
    EXPECT_EQ(points.Pop(), Point(1, 2));
}

TEST(CompanionNames, BaseNameFromTheFileNamesFirstDot) {
    struct Case {
        const char* path;
        const char* base;
    } cases[] = {
        {"/data/img.pgm", "/data/img"},
        {"/home/u/my.photos/img.pgm", "/home/u/my.photos/img"},  // a folder's dot is not the cut
        {"/data/img.tar.gz", "/data/img"},
        {"img.ppm", "img"},
        {"noextension", "unnamed"},
        {"/data/noextension", "unnamed"},
        {".hidden.pgm", "unnamed"},
        {"/data/.hidden", "unnamed"},
        {"", "unnamed"},
    };
    // A usable base name keeps its folder, but the fallback drops it: "/data/.hidden" has nothing
    // before its first dot and gives "unnamed", not "/data/unnamed".
    for (const Case& c : cases) {
        const CompanionNames names = CompanionNames::For(c.path);
        EXPECT_EQ(names.baseName, c.base) << c.path;
        EXPECT_EQ(names.segmentedImageName, std::string(c.base) + "_s.bmp") << c.path;
        EXPECT_EQ(names.savedImageName, std::string(c.base) + "_res.ppm") << c.path;
    }
}
