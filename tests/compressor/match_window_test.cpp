// The match finder and run scanner: the exact (distance, length) that
// findMatch must return, asked of the exhaustive reference and of
// MatchWindow::findMatch alike, so that any faster search behind the latter is
// held to the same answers; measureRun's counts at its limits; advance.
#include "match_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "reference_match_finder.h"
#include "test_inputs.h"
#include "worked_examples.h"

namespace vorlex::test {
namespace {

struct FindCase {
    std::string name;
    Bytes before;  // block bytes in front of the window: out of reach
    Bytes window;
    Bytes ahead;   // from the current position to the block's end
    std::uint32_t maximum;
    std::int32_t distance;
    std::uint32_t lengthAfter;  // matchLength after the call
};

// `text` and then '.' up to `size` bytes; '.' occurs in no window below.
Bytes padded(std::string_view text, std::size_t size) {
    Bytes bytes = textBytes(text);
    bytes.resize(std::max(size, bytes.size()), '.');
    return bytes;
}

std::vector<FindCase> findCases() {
    const Bytes full = uniqueTrigramBytes(WINDOW_MAX, 8191);
    const Bytes farthestCopy = {full[0], full[1], full[2], full[3], static_cast<std::uint8_t>(~full[4])};
    return {
        {"empty window", {}, {}, textBytes("abcabc"), 3, NO_MATCH, 3},
        {"window of 1", {}, textBytes("a"), textBytes("aaaa"), 4, NO_MATCH, 4},
        // Under 3 bytes the maximum is not cut to the window either.
        {"window of 2", {}, textBytes("ab"), textBytes("abab"), 4, NO_MATCH, 4},
        {"maximum 2", {}, textBytes("xyxyxyxy"), textBytes("xy"), 2, NO_MATCH, 2},
        {"maximum 1", {}, textBytes("xyxyxyxy"), textBytes("x"), 1, NO_MATCH, 1},
        {"no copy: maximum cut to the window", {}, textBytes("abcdefgh"), padded("abX", 269), 269,
         NO_MATCH, 8},
        {"distances 1 and 2 are never tried", {}, textBytes("qaa"), textBytes("aaaa"), 4, NO_MATCH, 3},
        {"a copy counts at most its distance", {}, repeated(10, 'z'), padded(std::string(20, 'z'), 269),
         269, 10, 10},
        {"overlap cut at the distance", {}, textBytes("xabab"), textBytes("ababab"), 6, 4, 4},
        {"first candidate to reach the maximum", {}, repeated(300, 'z'), repeated(300, 'z'), 269, 269,
         269},
        {"maximum cut to a window of 3", {}, textBytes("abc"), textBytes("abcabcabc"), 9, 3, 3},
        {"maximum shorter than the copy", {}, textBytes("abcdefgh"), textBytes("abcdefgh"), 5, 8, 5},
        {"equal lengths: the nearest", {}, textBytes("abcXYabcZ"), textBytes("abcW"), 4, 4, 3},
        {"longer and farther beats nearer", {}, textBytes("abcdQQabcX"), textBytes("abcdY"), 5, 10, 4},
        {"copy at the window's first byte", {}, full, farthestCopy, 5, 8191, 4},
        {"copy just before the window", textBytes("abcd"), textBytes("efgh"), textBytes("abcd"), 4,
         NO_MATCH, 4},
        {"copy before a full window", textBytes("abcd"), uniqueTrigramBytes(WINDOW_MAX, 1),
         textBytes("abcd"), 4, NO_MATCH, 4},
    };
}

TEST(FindMatch, ReturnsTheNearestLongestCopyWithinTheWindow) {
    for (const FindCase& c : findCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.ahead.size(), c.maximum);  // the search may read up to the maximum ahead
        const Bytes block = concat({c.before, c.window, c.ahead});
        const MatchWindow window{static_cast<std::uint32_t>(c.window.size()),
                                 block.data() + c.before.size()};
        const std::uint8_t* current = window.start + window.length;

        std::uint32_t referenceLength = c.maximum;
        EXPECT_EQ(findMatchReference(window, current, referenceLength), c.distance);
        EXPECT_EQ(referenceLength, c.lengthAfter);

        std::uint32_t length = c.maximum;
        EXPECT_EQ(window.findMatch(current, length), c.distance);
        EXPECT_EQ(length, c.lengthAfter);
    }
}

TEST(MeasureRun, CountsEqualBytesButNeverTheLastOneOrPast4109) {
    const struct {
        const char* name;
        Bytes rest;  // the bytes from the position to the block's end
        std::uint32_t expected;
    } cases[] = {
        {"1 byte", textBytes("a"), 1},
        {"2 equal bytes", textBytes("aa"), 1},
        {"3 equal bytes", textBytes("aaa"), 2},
        {"aaab", textBytes("aaabcd"), 3},
        {"different neighbour", textBytes("abbb"), 1},
        {"20 equal bytes ending the block", repeated(20, 'a'), 19},
        {"4108 equal, then another", concat({repeated(4108, 'a'), {'b'}}), 4108},
        {"4109 equal ending the block", repeated(4109, 'a'), 4108},
        {"4109 equal, then another", concat({repeated(4109, 'a'), {'b'}}), 4109},
        {"4110 equal ending the block", repeated(4110, 'a'), 4109},
        {"5000 equal", repeated(5000, 'a'), 4109},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(measureRun(c.rest.data(), static_cast<std::uint32_t>(c.rest.size())), c.expected);
    }
}

TEST(MatchWindow, AdvanceKeepsTheLast8191Bytes) {
    const Bytes block(20000);
    const struct {
        std::uint32_t length;
        std::size_t start;
        std::uint32_t k;
        std::uint32_t lengthAfter;
        std::size_t startAfter;
    } cases[] = {
        {0, 0, 4109, 4109, 0},
        {8190, 0, 5, 8191, 4},
        {8191, 0, 1, 8191, 1},
        {8191, 100, 4109, 8191, 4209},
        {100, 0, 8091, 8191, 0},
    };
    for (const auto& c : cases) {
        MatchWindow window{c.length, block.data() + c.start};
        window.advance(c.k);
        EXPECT_EQ(window.length, c.lengthAfter) << c.length << " + " << c.k;
        EXPECT_EQ(window.start - block.data(), static_cast<std::ptrdiff_t>(c.startAfter));
    }

    // 10000 bytes into a block in three tokens.
    MatchWindow window{0, block.data()};
    for (const std::uint32_t k : {4109u, 4109u, 1782u}) window.advance(k);
    EXPECT_EQ(window.length, 8191u);
    EXPECT_EQ(window.start - block.data(), 1809);

    // Two advances leave the window as one advance by their sum.
    for (const std::uint32_t a : {1u, 3000u, 8190u, 8191u}) {
        for (const std::uint32_t b : {1u, 5000u, 8191u}) {
            MatchWindow twice{0, block.data()};
            twice.advance(a);
            twice.advance(b);
            MatchWindow once{0, block.data()};
            once.advance(a + b);
            EXPECT_EQ(twice.length, once.length);
            EXPECT_EQ(twice.start, once.start);
        }
    }
}

}  // namespace
}  // namespace vorlex::test
