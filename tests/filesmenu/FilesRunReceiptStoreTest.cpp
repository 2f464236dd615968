// Run receipts in the settings file, and the notifier that saves them and posts their notices.
#include "filesmenu/FilesRunReceiptStore.h"
#include "filesmenu/FilesRunNotifier.h"

#include "platform/Uuid.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin;
using namespace pelorin::filesmenu;

namespace {

// Gives a test its own temporary folder and settings file, so receipts saved in one test are not
// seen in another. The member order matters: settings is built from dir and store from settings,
// and C++ initialises members in the order they are declared.
struct StoreHarness {
    testkit::TempDir dir;
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(dir / "defaults.json");
    FilesRunReceiptStore store{settings};

    // Reads the saved bytes without the store's own decoding, so a test can check the exact text.
    // A missing value comes back as an empty string.
    std::string stored() const {
        const auto data = settings->dataValue(std::string(FilesRunReceiptStore::receiptsKey));
        return data ? std::string(data->begin(), data->end()) : std::string();
    }
    void storeRaw(const std::string& text) {
        settings->setData(std::string(FilesRunReceiptStore::receiptsKey),
                          std::vector<unsigned char>(text.begin(), text.end()));
    }
};

// Passes no id, so two calls with the same n still make two different receipts.
FilesRunReceipt receipt(int n) { return FilesRunReceipt::from({"Run " + std::to_string(n), n, 0, 0, 0, false}); }

} // namespace

TEST(FilesRunReceiptStore, KeepsTheTwentyNewest) {
    StoreHarness h;
    EXPECT_TRUE(h.store.all().empty());
    std::vector<FilesRunReceipt> saved;
    // One save more than the store keeps. saved[i] holds Run i + 1, so after 21 saves Run 1
    // (saved[0]) has dropped out, Run 21 (saved[20]) stands first and Run 2 (saved[1]) last.
    for (int i = 1; i <= 21; ++i) saved.push_back(h.store.save(receipt(i)));
    const auto all = h.store.all();
    ASSERT_EQ(all.size(), 20u);
    EXPECT_EQ(all.front(), saved[20]);
    EXPECT_EQ(all.back(), saved[1]);
    EXPECT_EQ(h.store.receipt(saved[0].id), std::nullopt);
    EXPECT_EQ(h.store.receipt(saved[5].id), saved[5]);
}

TEST(FilesRunReceiptStore, ASavedAgainIdMovesToTheFrontWithItsNewContents) {
    StoreHarness h;
    const auto a = h.store.save(receipt(1));
    const auto b = h.store.save(receipt(2));
    auto changed = a;
    changed.failed = 7;
    EXPECT_EQ(h.store.save(changed), changed);
    // Before this save the order was b, a. The old entry for the id is gone, so the list still has
    // two entries.
    EXPECT_EQ(h.store.all(), (std::vector<FilesRunReceipt>{changed, b}));

    // A job's receipt brought up to date later stays where it stands; one never saved is not added.
    auto later = changed;
    later.exported = 2;
    later.failed = 6;
    EXPECT_TRUE(h.store.replace(later));
    // receipt(3) has an id the store has not seen, so replace returns false; the check below shows
    // the list did not grow.
    EXPECT_FALSE(h.store.replace(receipt(3)));
    EXPECT_EQ(h.store.all(), (std::vector<FilesRunReceipt>{later, b}));
    // b stands last, so this is the case that tells replace from save: a save would have moved it
    // to the front.
    auto older = b;
    older.skipped = 1;
    EXPECT_TRUE(h.store.replace(older));
    EXPECT_EQ(h.store.all(), (std::vector<FilesRunReceipt>{later, older}));
}

TEST(FilesRunReceiptStore, StoredFormIsACompactArrayInFieldOrder) {
    StoreHarness h;
    // A fixed id makes the whole stored text predictable. The × is expected as plain UTF-8, not as
    // a JSON escape.
    h.store.save(FilesRunReceipt::from({"Enlarge 2×", 2, 1, 0, 3, true}, "0A1B2C3D-0000-4000-8000-00000000000F"));
    EXPECT_EQ(h.stored(), "[{\"id\":\"0A1B2C3D-0000-4000-8000-00000000000F\",\"itemTitle\":\"Enlarge 2×\","
                          "\"exported\":2,\"skipped\":1,\"failed\":0,\"numbered\":3,\"usedEnhance\":true}]");
    // A new receipt's id is an upper-case UUID, and lookups take any case.
    const auto fresh = h.store.save(receipt(1));
    EXPECT_EQ(platform::parseUuid(fresh.id), fresh.id);
    std::string lower = fresh.id;
    // std::tolower is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(h.store.receipt(lower), fresh);
    EXPECT_EQ(h.store.receipt("not a uuid"), std::nullopt);
}

// Reasons are kept after the seven keys, only when there are some; a receipt stored before
// them (or with lines that are not text) still reads.
TEST(FilesRunReceiptStore, ReasonsFollowTheCountsWhenThereAreAny) {
    StoreHarness h;
    FilesRunSummary failed{"Web", 0, 0, 1, 0, false, {"a.png: The file is damaged."}};
    h.store.save(FilesRunReceipt::from(failed, "0A1B2C3D-0000-4000-8000-00000000000F"));
    EXPECT_EQ(h.stored(), "[{\"id\":\"0A1B2C3D-0000-4000-8000-00000000000F\",\"itemTitle\":\"Web\","
                          "\"exported\":0,\"skipped\":0,\"failed\":1,\"numbered\":0,\"usedEnhance\":false,"
                          "\"reasons\":[\"a.png: The file is damaged.\"]}]");
    EXPECT_EQ(h.store.receipt("0A1B2C3D-0000-4000-8000-00000000000F")->summary(), failed);
    // The 3 in reasons is dropped and the text beside it kept; one wrong line does not cost the
    // whole record.
    h.storeRaw("[{\"id\":\"0A1B2C3D-0000-4000-8000-000000000001\",\"itemTitle\":\"Old\",\"exported\":1,"
               "\"skipped\":0,\"failed\":0,\"numbered\":0,\"usedEnhance\":false,\"reasons\":[3,\"b.png: gone\"]}]");
    const auto old = h.store.receipt("0A1B2C3D-0000-4000-8000-000000000001");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->reasons, std::vector<std::string>{"b.png: gone"});
}

TEST(FilesRunReceiptStore, ADamagedRecordIsSkippedAndTheOthersSurviveTheNextSave) {
    const std::string good = R"({"id":"0A1B2C3D-0000-4000-8000-000000000001","itemTitle":"A","exported":1,)"
                             R"("skipped":0,"failed":0,"numbered":0,"usedEnhance":false})";
    struct Case {
        const char* name;
        std::string stored;
        std::size_t readable;
    };
    // Damage to the outer value loses everything, even when a whole record stands there without
    // its array. Damage inside one record loses that record alone. The fractional count comes
    // before the good record and the other bad records after it, so a reader that stopped at the
    // first bad one would be caught.
    const std::vector<Case> cases = {
        {"not JSON", "{[", 0},
        {"not an array", good, 0},
        {"a key missing", "[" + good + R"(,{"id":"0A1B2C3D-0000-4000-8000-000000000002","itemTitle":"B"}])", 1},
        {"a count that is not whole",
         "[" + std::string(R"({"id":"0A1B2C3D-0000-4000-8000-000000000002",)") +
             R"("itemTitle":"B","exported":1.5,"skipped":0,"failed":0,"numbered":0,)"
             R"("usedEnhance":false},)" +
             good + "]",
         1},
        {"an id that is not a UUID",
         "[" + good +
             R"(,{"id":"x","itemTitle":"B","exported":1,"skipped":0,)"
             R"("failed":0,"numbered":0,"usedEnhance":false}])",
         1},
        {"a flag of another type",
         "[" + good +
             R"(,{"id":"0A1B2C3D-0000-4000-8000-000000000002","itemTitle":"B",)"
             R"("exported":1,"skipped":0,"failed":0,"numbered":0,"usedEnhance":1}])",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness h;
        h.storeRaw(c.stored);
        EXPECT_EQ(h.store.all().size(), c.readable);
        // A save writes back what could be read plus the new receipt: 1 readable becomes 2, and 0
        // becomes 1.
        h.store.save(receipt(9));
        EXPECT_EQ(h.store.all().size(), c.readable + 1);
        // The size alone would not show that the good record is the one that survived.
        if (c.readable) EXPECT_TRUE(h.store.receipt("0A1B2C3D-0000-4000-8000-000000000001"));
    }
}

TEST(FilesRunNotifier, SavesTheReceiptThenPostsItsNotice) {
    StoreHarness h;
    // Store and center are reached through static accessors shared by the whole process. The old
    // values are kept here for the last lines to put back, because h.store and the variables the
    // lambdas capture live no longer than this test.
    auto* const previousStore = FilesRunNotifier::receiptStore();
    const auto previousCenter = FilesRunNotifier::center();
    FilesRunNotifier::receiptStore() = &h.store;

    // Without a center: nothing posted, the receipt saved all the same.
    FilesRunNotifier::center() = {};
    const auto first = FilesRunNotifier::notify({"Enlarge 4×", 1, 0, 0, 0, false});
    EXPECT_EQ(h.store.all(), std::vector<FilesRunReceipt>{first});

    int registered = 0;
    std::vector<FilesRunNotifier::Notification> posted;
    FilesRunNotifier::center() = {[&] { ++registered; },
                                  [&](const FilesRunNotifier::Notification& n) {
                                      // The receipt is stored before its notice goes out.
                                      EXPECT_TRUE(h.store.receipt(n.identifier));
                                      posted.push_back(n);
                                  }};
    const auto second = FilesRunNotifier::notify({"Web", 2, 1, 0, 0, true});
    EXPECT_EQ(registered, 1);
    ASSERT_EQ(posted.size(), 1u);
    // The receipt's id goes out twice, as the notice's identifier and under receiptID, which ties
    // the notice to its receipt.
    EXPECT_EQ(posted[0],
              (FilesRunNotifier::Notification{second.id,
                                              "Web",
                                              "2 exported · 1 skipped. See receipt. Contains AI-estimated detail.",
                                              "com.pelorin.finderRun",
                                              {{"receiptID", second.id}}}));
    EXPECT_EQ(second.summary(), (FilesRunSummary{"Web", 2, 1, 0, 0, true}));
    EXPECT_EQ(h.store.all(), (std::vector<FilesRunReceipt>{second, first}));

    FilesRunNotifier::center() = previousCenter;
    FilesRunNotifier::receiptStore() = previousStore;
}
