// The books of an output's numbers: which are on their way, which the library lost or notified
// again, and the first planned number that got no image.
#include "run/OutputBooks.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<uint64_t> Lost(OutputBooks& books) {
    std::vector<uint64_t> lost;
    books.TakeLost([&lost](uint64_t number) { lost.push_back(number); });
    return lost;
}

TEST(OutputBooks, ANumberArrivesOnceAndAgainAfterThat) {
    OutputBooks books;
    books.Starting(3);
    EXPECT_TRUE(books.AnyOnItsWay(3, 3));
    EXPECT_EQ(books.Arrived(3), OutputBooks::Arrival::OnItsWay);
    EXPECT_FALSE(books.AnyOnItsWay(1, 10));
    EXPECT_EQ(books.Arrived(3), OutputBooks::Arrival::Again);
    EXPECT_EQ(books.Arrived(0), OutputBooks::Arrival::Lost);
}

// The lost numbers are known only once as many are on their way as chains ended without theirs.
TEST(OutputBooks, LostNumbersAreKnownWhenTheCountsMeet) {
    OutputBooks books;
    for (uint64_t number = 1; number <= 4; ++number)
        books.Starting(number);
    EXPECT_EQ(books.Arrived(2), OutputBooks::Arrival::OnItsWay);
    EXPECT_EQ(books.Arrived(0), OutputBooks::Arrival::Lost);
    EXPECT_TRUE(Lost(books).empty()); // 1, 3 and 4 on their way, one chain lost its number
    EXPECT_EQ(books.Arrived(4), OutputBooks::Arrival::OnItsWay);
    EXPECT_EQ(books.Arrived(0), OutputBooks::Arrival::Lost);
    EXPECT_EQ(Lost(books), (std::vector<uint64_t>{1, 3}));
    EXPECT_TRUE(Lost(books).empty()); // each once
    EXPECT_FALSE(books.AnyOnItsWay(1, 4));
}

// A number that could not be settled counts as a lost one at the end.
TEST(OutputBooks, AnUnsettledNumberIsLostAtTheEnd) {
    OutputBooks books;
    books.Starting(1);
    books.Starting(2);
    EXPECT_EQ(books.Arrived(1), OutputBooks::Arrival::OnItsWay);
    books.Unsettled(1);
    EXPECT_TRUE(Lost(books).empty()); // 2 is still on its way
    std::vector<uint64_t> remaining;
    books.TakeRemaining([&remaining](uint64_t number) { remaining.push_back(number); });
    EXPECT_EQ(remaining, (std::vector<uint64_t>{1, 2}));
}

// Numbers past the highest one given out got no job: the first of them is missing.
TEST(OutputBooks, FirstMissingCountsNumbersNoJobReceived) {
    struct Case {
        const char* what;
        std::vector<uint64_t> started;
        uint64_t withdrawn; // 0: none
        uint64_t kept;      // 0: none
        uint64_t missing;   // 0: none noted
        std::optional<uint64_t> first;
    };
    const Case cases[] = {
        {"every number started", {1, 2, 3}, 0, 0, 0, std::nullopt},
        {"one noted missing", {1, 2, 3}, 0, 0, 2, 2},
        {"the last got no job", {1, 2}, 0, 0, 0, 3},
        {"the last withdrawn", {1, 2, 3}, 3, 0, 0, 3},
        {"a kept last number", {1, 2}, 0, 3, 0, std::nullopt},
        {"noted below the ones without a job", {1}, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutputBooks books;
        books.Planned(3);
        for (uint64_t number : c.started)
            books.Starting(number);
        if (c.withdrawn)
            books.Withdrawn(c.withdrawn);
        if (c.kept)
            books.KeptNumber(c.kept);
        if (c.missing)
            books.NoteMissing(c.missing);
        EXPECT_EQ(books.PlannedNumbers(), 3u);
        EXPECT_EQ(books.FirstMissing(), c.first);
    }
}

} // namespace
