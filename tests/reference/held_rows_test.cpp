// The compact store of a company table held whole: every row found by its exact key gives back
// its own bytes, whatever its neighbours and the values its columns met before.

#include "reference/flat_store.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace synchro::test {
namespace {

struct Fields {
    std::string bytes;
    std::vector<std::uint32_t> ends;

    void add(std::string_view field) {
        bytes += field;
        ends.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
};

std::string number(char tag, std::int64_t n) {
    std::string field(1, tag);
    field.append(reinterpret_cast<const char*>(&n), sizeof n);
    return field;
}

// A row shaped as the engine holds one: a key of a text and a whole number, then a code of
// few values, a text that begins as its neighbours', a number, a text of any bytes, and a
// field that looks like a number but is one byte longer.
Fields random_row(std::mt19937& random, std::size_t i) {
    Fields row;
    row.add("S" + std::to_string(i % 97));
    row.add(number('I', static_cast<std::int64_t>(i / 97) - 40));
    row.add("V" + std::to_string(random() % 50));
    row.add("Produit de référence " + std::to_string(random() % 100000));
    row.add(number(random() % 2 ? 'I' : 'F', static_cast<std::int64_t>(random()) - (1 << 30)));
    std::string any(random() % 12, '\0');
    for (auto& c : any)
        c = static_cast<char>(random());
    row.add(any);
    row.add(number('I', static_cast<std::int64_t>(random() % 3)) + "x");
    return row;
}

std::string_view key_of(const Fields& row) {
    return std::string_view(row.bytes).substr(0, row.ends[1]);
}

TEST(HeldRows, EveryRowFoundByItsExactKeyGivesBackItsOwnBytes) {
    for (const bool one_hash : {false, true}) {
        SCOPED_TRACE(one_hash ? "every key of one hash" : "keys of their own hashes");
        // Enough rows to fill several chunks and every column's table of values.
        const std::size_t count = one_hash ? 600 : 60'000;
        std::mt19937 random(7);
        HeldRows held;
        held.reset(7, 2);
        std::vector<Fields> rows;
        const auto hash = [&](std::string_view key) {
            return one_hash ? std::uint64_t{42} << 32 : std::hash<std::string_view>{}(key);
        };
        for (std::size_t i = 0; i < count; ++i) {
            rows.push_back(random_row(random, i));
            ASSERT_EQ(held.add(rows.back().bytes, rows.back().ends, hash(key_of(rows.back())),
                               static_cast<std::uint8_t>(i % 4)),
                      HeldRows::Added::Held);
        }
        EXPECT_EQ(held.rows(), count);
        // In an order of their own, as a reference may come.
        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i)
            order[i] = (i * 7919) % count;
        for (const std::size_t i : order) {
            const auto found = held.find(key_of(rows[i]), hash(key_of(rows[i])));
            ASSERT_TRUE(found) << i;
            EXPECT_EQ(found->key, key_of(rows[i]));
            ASSERT_EQ(found->rest, std::string_view(rows[i].bytes).substr(rows[i].ends[1])) << i;
            EXPECT_EQ(*found->flags, i % 4);
        }
        // A key one byte apart from a held one, or a prefix of one, is not found.
        for (const std::string& key :
             {"S5" + number('I', -39).substr(0, 8), "S5" + number('I', -39) + "x",
              "S05" + number('I', -39), "S5" + number('I', 10'000)}) {
            EXPECT_FALSE(held.find(key, hash(key)));
        }
    }
}

TEST(HeldRows, ASecondRowOfAKeyMarksTheFirstAndClearingForgetsBoth) {
    HeldRows held;
    held.reset(2, 1);
    Fields first, second;
    first.add("SA");
    first.add("V1");
    second.add("SA");
    second.add("V2");
    const auto hash = std::hash<std::string_view>{}("SA");
    EXPECT_EQ(held.add(first.bytes, first.ends, hash, 1), HeldRows::Added::Held);
    EXPECT_EQ(held.add(second.bytes, second.ends, hash, 0), HeldRows::Added::SameKey);
    const auto found = held.find("SA", hash);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found->flags, 1 | HeldRows::SameKey);
    EXPECT_EQ(found->rest, "V1");
    EXPECT_EQ(held.rows(), 1u);

    held.clear();
    EXPECT_FALSE(held.find("SA", hash));
    EXPECT_EQ(held.add(second.bytes, second.ends, hash, 0), HeldRows::Added::Held);
    ASSERT_TRUE(held.find("SA", hash));
    EXPECT_EQ(held.find("SA", hash)->rest, "V2");
}

} // namespace
} // namespace synchro::test
