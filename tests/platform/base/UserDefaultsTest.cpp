/*
 * Checks a key-value store that keeps its values in a property list file: typed reads, layered
 * domains, change observers, and several threads, objects or processes on one file. Many tests
 * open a second store on the same path, so that an assertion sees what reached the disk and not
 * what the first object remembers. Tests of observers alone use an empty path and so need no
 * folder. The kill test forks a child that writes without end, stops it after a set number of
 * reports and inspects the file from the parent.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/FileManager.h"
#include "base/PropertyList.h"
#include "base/UserDefaults.h"
#include "support/TempDir.h"

using namespace base;

namespace {

// One observer call as a test recorded it. The thread id lets a test prove that observers run on
// the thread that made the change; the reload test leaves it default.
struct Change {
    Value oldValue;
    Value newValue;
    std::thread::id thread;
};

// Runs `body(write)` in a child process, lets it report progress through
// `write()` and kills it with SIGKILL after `reports` reports.
void runAndKill(int reports, const std::function<void(const std::function<void()>&)>& body) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        body([&] {
            // The byte's value is never looked at; one byte in the pipe stands for one report.
            char c = 1;
            if (::write(fds[1], &c, 1) != 1)
                ::_exit(1);
        });
        ::_exit(0);
    }
    ::close(fds[1]);
    // Each read blocks until the child has reported, so the kill cannot come before that many
    // reports. A child that exits early closes the pipe, and read then returns 0 and fails the
    // assertion.
    for (int i = 0; i < reports; ++i) {
        char c;
        ASSERT_EQ(::read(fds[0], &c, 1), 1) << "the child stopped early";
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    // True when a signal ended the child, which rules out a normal exit through _exit.
    EXPECT_TRUE(WIFSIGNALED(status));
}

} // namespace

TEST(UserDefaults, TypedReadsCoerceAndWritesPersist) {
    testsupport::TempDir dir;
    auto file = dir / "prefs.plist";
    {
        // This store lives only inside the block, so the reads after it come from a new object
        // that has to load the file.
        UserDefaults defaults(file);
        defaults.setStringForKey("https://example.org", "server");
        defaults.setBoolForKey(true, "flag");
        defaults.setIntegerForKey(-42, "count");
        defaults.setDoubleForKey(2.5, "ratio");
        defaults.setObjectForKey(Value(Date::fromTimeIntervalSince1970(1700000000)), "when");
        defaults.setObjectForKey(Value(Data{1, 2, 3}), "blob");
        defaults.setObjectForKey(Value(ValueArray{Value("a"), Value(1)}), "list");
        defaults.setObjectForKey(Value(ValueDictionary{{"day", Value("light")}}), "themes");
        defaults.setStringForKey("YES", "textFlag");
        defaults.setStringForKey(" 12abc", "textNumber");
    }
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.stringForKey("server"), "https://example.org");
    EXPECT_TRUE(defaults.boolForKey("flag"));
    EXPECT_EQ(defaults.integerForKey("count"), -42);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("ratio"), 2.5);
    EXPECT_EQ(defaults.dateForKey("when"), Date::fromTimeIntervalSince1970(1700000000));
    EXPECT_EQ(defaults.dataForKey("blob"), (Data{1, 2, 3}));
    EXPECT_EQ(defaults.arrayForKey("list")->size(), 2u);
    EXPECT_EQ(defaults.dictionaryForKey("themes")->at("day"), Value("light"));

    // Coercions across types, and absent keys.
    EXPECT_TRUE(defaults.boolForKey("textFlag"));
    // Leading space is skipped and parsing stops at the first character that is no digit: " 12abc"
    // gives 12.
    EXPECT_EQ(defaults.integerForKey("textNumber"), 12);
    EXPECT_EQ(defaults.integerForKey("flag"), 1);
    EXPECT_EQ(defaults.integerForKey("ratio"), 2);
    EXPECT_EQ(defaults.stringForKey("count"), "-42");
    // A number converts to text, as -42 did above, but an array does not, so the read gives no
    // value instead of some rendering of it.
    EXPECT_EQ(defaults.stringForKey("list"), std::nullopt);
    EXPECT_EQ(defaults.dateForKey("server"), std::nullopt);
    EXPECT_EQ(defaults.arrayForKey("themes"), std::nullopt);
    EXPECT_FALSE(defaults.boolForKey("absent"));
    EXPECT_EQ(defaults.integerForKey("absent"), 0);
    EXPECT_EQ(defaults.doubleForKey("absent"), 0.0);
    EXPECT_TRUE(defaults.objectForKey("absent").isNull());

    defaults.removeObjectForKey("server");
    // Setting a null value works as a removal: the flag was true and reads as false from a new
    // store.
    defaults.setObjectForKey(Value(), "flag");
    EXPECT_EQ(UserDefaults(file).stringForKey("server"), std::nullopt);
    EXPECT_FALSE(UserDefaults(file).boolForKey("flag"));
}

TEST(UserDefaults, RefusesValuesThatCannotBeSavedAndKeepsTheStoreWritable) {
    testsupport::TempDir dir;
    UserDefaults defaults(dir / "prefs.plist");
    defaults.setIntegerForKey(1, "good");
    // A property list has no null, so an array that contains one cannot be saved. The refusal must
    // also leave memory untouched, or the bad value would make later writes of the whole file
    // fail.
    defaults.setObjectForKey(Value(ValueArray{Value(), Value(1)}), "bad");
    EXPECT_TRUE(defaults.objectForKey("bad").isNull());
    defaults.setIntegerForKey(2, "good");
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(dir / "prefs.plist").integerForKey("good"), 2);
}

// Several keys written together land in the file as one write: each is
// stored as alone (a null removes, a value a property list cannot hold is
// refused and the rest kept), and the observers of those that changed hear it.
TEST(UserDefaults, SeveralKeysAreWrittenTogether) {
    testsupport::TempDir dir;
    auto file = dir / "prefs.plist";
    UserDefaults defaults(file);
    defaults.setIntegerForKey(1, "gone");
    defaults.setIntegerForKey(7, "same");
    std::vector<Value> heard;
    auto token = defaults.addObserver("same", [&](const Value&, const Value& now) { heard.push_back(now); });
    auto other = defaults.addObserver("interval", [&](const Value&, const Value& now) { heard.push_back(now); });
    // One entry for each outcome: interval is new, gone is removed by its null, same already holds
    // 7, and bad cannot be saved. None of them may stop the others.
    defaults.setObjectsForKeys({{"interval", Value(15)},
                                {"server", Value("https://example.org")},
                                {"gone", Value()},
                                {"same", Value(7)},
                                {"bad", Value(ValueArray{Value(), Value(1)})}});
    UserDefaults reread(file);
    EXPECT_EQ(reread.integerForKey("interval"), 15);
    EXPECT_EQ(reread.stringForKey("server"), "https://example.org");
    EXPECT_TRUE(reread.objectForKey("gone").isNull());
    EXPECT_EQ(reread.integerForKey("same"), 7);
    EXPECT_TRUE(reread.objectForKey("bad").isNull());
    // Both observers append to one list, so a single 15 shows that interval was reported once and
    // that rewriting 7 over 7 was not reported.
    EXPECT_EQ(heard, std::vector<Value>{Value(15)});
}

TEST(UserDefaults, DomainsRegisteredPersistentAndManaged) {
    testsupport::TempDir dir;
    auto file = dir / "prefs.plist";
    UserDefaults defaults(file);
    defaults.registerDefaults({{"sleepMode", Value(true)}, {"interval", Value(5)}});
    EXPECT_TRUE(defaults.boolForKey("sleepMode"));
    defaults.setBoolForKey(false, "sleepMode");
    EXPECT_FALSE(defaults.boolForKey("sleepMode"));
    // Removing the stored false uncovers the registered true again; the key does not become
    // absent.
    defaults.removeObjectForKey("sleepMode");
    EXPECT_TRUE(defaults.boolForKey("sleepMode"));

    // Registered values are never written.
    UserDefaults reread(file);
    EXPECT_TRUE(reread.objectForKey("interval").isNull());

    // Managed values win over everything and cannot be written over.
    ValueDictionary configuration{{"Tenant", Value("ops")}};
    defaults.setManagedDomain({{UserDefaults::kManagedConfigurationKey, Value(configuration)}, {"interval", Value(9)}});
    EXPECT_EQ(defaults.dictionaryForKey(UserDefaults::kManagedConfigurationKey), configuration);
    // The write is still stored beneath the managed value. Reads give 9 until the managed domain
    // is cleared, and then 7.
    defaults.setIntegerForKey(7, "interval");
    EXPECT_EQ(defaults.integerForKey("interval"), 9);

    // The merged view follows the same precedence as single reads: interval is 5 registered, 7
    // stored and 9 managed, so 9 is listed, while sleepMode comes from the registered defaults
    // alone.
    auto all = defaults.dictionaryRepresentation();
    EXPECT_EQ(all.at("interval"), Value(9));
    EXPECT_EQ(all.at("sleepMode"), Value(true));
    EXPECT_TRUE(all.count(UserDefaults::kManagedConfigurationKey));

    defaults.setManagedDomain({});
    EXPECT_EQ(defaults.integerForKey("interval"), 7);
}

TEST(UserDefaults, ManagedConfigurationComesFromAFile) {
    testsupport::TempDir dir;
    UserDefaults defaults(dir / "prefs.plist");
    ValueDictionary configuration{{"UseKeycloak", Value("true")}, {"ClientID", Value("crew")}};
    ASSERT_TRUE(PropertyList::writeFile(Value(configuration), dir / "managed.plist", PropertyListFormat::Xml));
    ASSERT_TRUE(defaults.loadManagedConfigurationFile(dir / "managed.plist"));
    EXPECT_EQ(defaults.dictionaryForKey(UserDefaults::kManagedConfigurationKey), configuration);

    // A broken or missing file leaves the installed configuration.
    testsupport::writeFile(dir / "broken.plist", "<plist><dict>");
    EXPECT_FALSE(defaults.loadManagedConfigurationFile(dir / "broken.plist"));
    EXPECT_FALSE(defaults.loadManagedConfigurationFile(dir / "missing.plist"));
    // This file is a valid property list, but its root is an array, and a configuration has to be
    // a dictionary.
    ASSERT_TRUE(PropertyList::writeFile(Value(ValueArray{}), dir / "array.plist"));
    EXPECT_FALSE(defaults.loadManagedConfigurationFile(dir / "array.plist"));
    EXPECT_EQ(defaults.dictionaryForKey(UserDefaults::kManagedConfigurationKey), configuration);
}

TEST(UserDefaults, ObserversSeeOldAndNewValuesOfRealChangesOnly) {
    UserDefaults defaults{UserDefaults::Path()};
    std::vector<Change> changes;
    auto token = defaults.addObserver("verboseLogging", [&](const Value& oldValue, const Value& newValue) {
        changes.push_back({oldValue, newValue, std::this_thread::get_id()});
    });
    defaults.setBoolForKey(true, "verboseLogging");
    defaults.setBoolForKey(true, "verboseLogging"); // equal: no call
    defaults.setBoolForKey(true, "otherKey");
    std::thread writer([&] { defaults.setBoolForKey(false, "verboseLogging"); });
    // Taken before join(), because a joined std::thread no longer reports the id of the thread it
    // ran.
    std::thread::id writerId = writer.get_id();
    writer.join();
    defaults.removeObjectForKey("verboseLogging");
    // The stored value has just been removed, so the default raises the effective value from null
    // to true. Observers hear of that although no key was written.
    defaults.registerDefaults({{"verboseLogging", Value(true)}});
    defaults.setManagedDomain({{"verboseLogging", Value(true)}}); // effective value unchanged

    // The four calls are null to true, true to false on the writer thread, false to null, and null
    // to true from the registered default.
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].oldValue, Value());
    EXPECT_EQ(changes[0].newValue, Value(true));
    EXPECT_EQ(changes[0].thread, std::this_thread::get_id());
    EXPECT_EQ(changes[1].oldValue, Value(true));
    EXPECT_EQ(changes[1].newValue, Value(false));
    EXPECT_EQ(changes[1].thread, writerId);
    EXPECT_EQ(changes[2].newValue, Value());
    EXPECT_EQ(changes[3].newValue, Value(true)); // the registered default appeared

    token.reset();
    defaults.setBoolForKey(false, "verboseLogging");
    // Clearing the managed true uncovers the stored false, a real change of the effective value.
    // The count staying at 4 therefore shows that the reset token ended the registration.
    defaults.setManagedDomain({});
    EXPECT_EQ(changes.size(), 4u);
}

TEST(UserDefaults, ObserversMayUseTheStore) {
    UserDefaults defaults{UserDefaults::Path()};
    // The observer writes to the store that is calling it. This works only if the store does not
    // hold a non-recursive lock during the call, which would deadlock here.
    auto token = defaults.addObserver("dittoEnabled", [&](const Value&, const Value& newValue) {
        defaults.setBoolForKey(!newValue.boolValue(), "multiPeerModeEnabled");
    });
    defaults.setBoolForKey(true, "dittoEnabled");
    EXPECT_FALSE(defaults.boolForKey("multiPeerModeEnabled"));
    // An absent key also reads as false, so the type check is what proves that the observer stored
    // something.
    EXPECT_TRUE(defaults.objectForKey("multiPeerModeEnabled").isBool());
}

// A token may outlive its store, and one observer may end another's (or its
// own) registration while a change is being told: an ended one is not called.
TEST(UserDefaults, ObserverTokensOutliveTheStoreAndMayEndDuringACall) {
    // Declared outside the block so that it is still registered when the store is destroyed.
    ObserverToken outliving;
    std::vector<std::string> calls;
    {
        UserDefaults defaults{UserDefaults::Path()};
        // Declared before the first observer because that observer's lambda captures it by
        // reference, and filled in later, before any change is made.
        ObserverToken second;
        ObserverToken first = defaults.addObserver("key", [&](const Value&, const Value&) {
            calls.push_back("first");
            second.reset();
            first.reset();
        });
        second = defaults.addObserver("key", [&](const Value&, const Value&) { calls.push_back("second"); });
        outliving = defaults.addObserver("key", [&](const Value&, const Value&) { calls.push_back("third"); });
        defaults.setIntegerForKey(1, "key");
        // The first observer ends the second before its turn comes, so the second is skipped
        // within the same change, and third is still reached after first has ended itself.
        EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
        defaults.setIntegerForKey(2, "key");
        EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "third"}));
    }
    outliving.reset();
    // Resetting after the store is gone must not touch the store, and it leaves the token empty.
    EXPECT_FALSE(outliving);
}

TEST(UserDefaults, EightThreadsWritingAtOnceLoseNothing) {
    testsupport::TempDir dir;
    auto file = dir / "prefs.plist";
    UserDefaults defaults(file);
    constexpr int kThreads = 8, kWrites = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kWrites; ++k) {
                defaults.setIntegerForKey(k, "t" + std::to_string(t) + "-" + std::to_string(k));
                // update() reads and writes as one step. With a separate read and write, two
                // threads could both see 5 and both store 6, losing one increment.
                defaults.update("counter", [](const Value& current) { return Value(current.integerValue() + 1); });
                (void)defaults.integerForKey("counter");
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    for (UserDefaults* store : {&defaults}) {
        EXPECT_EQ(store->integerForKey("counter"), kThreads * kWrites);
    }
    UserDefaults fromDisk(file);
    EXPECT_EQ(fromDisk.integerForKey("counter"), kThreads * kWrites);
    // Each thread writes 20 keys of its own, so 8 * 20 = 160, plus the shared counter makes 161.
    EXPECT_EQ(fromDisk.dictionaryRepresentation().size(), std::size_t(kThreads * kWrites + 1));
    EXPECT_EQ(fromDisk.integerForKey("t7-19"), 19);
    // No temporary files are left behind.
    EXPECT_EQ(*FileManager::contentsOfDirectory(dir.path()), std::vector<std::string>{"prefs.plist"});
}

TEST(UserDefaults, ReloadsWhenAnotherProcessWroteTheFile) {
    testsupport::TempDir dir;
    auto file = dir / "group.plist";
    UserDefaults app(file);
    UserDefaults widget(file); // stands in for the second process
    std::vector<Change> changes;
    auto token = widget.addObserver("NCNewsKey", [&](const Value& o, const Value& n) { changes.push_back({o, n, {}}); });
    // Makes the widget read the file state before the app writes, so the next read has to notice
    // that the file changed.
    EXPECT_EQ(widget.integerForKey("NCNewsKey"), 0);

    app.setIntegerForKey(3, "NCNewsKey");
    // The read itself picks up the new file content. The observer has been told by the time it
    // returns, which is why the next line can check without waiting.
    EXPECT_EQ(widget.integerForKey("NCNewsKey"), 3);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].newValue, Value(3));

    // The widget's own write keeps the app's other keys.
    app.setIntegerForKey(4, "NCBriefingKey");
    // The widget has not read since the app stored NCBriefingKey. Its write must take in the
    // current file first, or saving its older copy would drop that key.
    widget.setIntegerForKey(5, "NCEFormKey");
    EXPECT_EQ(app.integerForKey("NCEFormKey"), 5);
    EXPECT_EQ(app.integerForKey("NCBriefingKey"), 4);
}

TEST(UserDefaults, MalformedFileGivesAnEmptyStoreThatStillWorks) {
    testsupport::TempDir dir;
    auto file = dir / "prefs.plist";
    // Three ways to be unusable: no property list at all, a binary header with too little after
    // it, and well-formed XML whose root is not a dictionary.
    for (const char* content : {"garbage", "bplist00\x01\x02", "<plist><array/></plist>"}) {
        testsupport::writeFile(file, content);
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.dictionaryRepresentation().empty()) << content;
        defaults.setIntegerForKey(1, "fresh");
        EXPECT_EQ(UserDefaults(file).integerForKey("fresh"), 1) << content;
    }

    // A file broken while in use leaves the values that were loaded.
    UserDefaults defaults(file);
    // The value 1 was stored by the last round of the loop. Reading it here loads it before the
    // file is broken.
    EXPECT_EQ(defaults.integerForKey("fresh"), 1);
    testsupport::writeFile(file, "broken now");
    EXPECT_EQ(defaults.integerForKey("fresh"), 1);
}

TEST(UserDefaults, KilledWriterLeavesAReadableConsistentStore) {
    testsupport::TempDir dir;
    auto file = dir / "prefs.plist";
    for (int round = 0; round < 3; ++round) {
        // The rounds wait for 10, 17 and 24 reports, so the kill falls at different points of the
        // writing.
        runAndKill(10 + round * 7, [&](const std::function<void()>& report) {
            UserDefaults defaults(file);
            // Continues from what the killed child before it left, so the numbers keep growing
            // over the rounds.
            std::int64_t start = defaults.integerForKey("sequence");
            for (std::int64_t i = start + 1;; ++i) {
                // Each record is self-checking and large enough to take a while to write.
                defaults.setObjectForKey(Value(ValueDictionary{{"n", Value(i)},
                                                               {"check", Value("v" + std::to_string(i))},
                                                               {"pad", Value(Data(20000 + i % 7, 0x5A))}}),
                                         "record");
                // Written after the record, so a kill between the two writes leaves sequence
                // exactly one behind the record's n. The check below allows for that.
                defaults.setIntegerForKey(i, "sequence");
                report();
            }
        });
        // Parsed directly because a store opened on a damaged file would just come up empty, which
        // would hide a half-written one.
        auto stored = PropertyList::readDictionaryFile(file);
        ASSERT_TRUE(stored) << stored.error().debugDescription();
        UserDefaults defaults(file);
        auto record = defaults.dictionaryForKey("record");
        ASSERT_TRUE(record);
        std::int64_t n = record->at("n").integerValue();
        EXPECT_EQ(record->at("check"), Value("v" + std::to_string(n)));
        // The length depends on n, so a pad from another record would usually show: for n = 10 it
        // is 20000 + 3 = 20003.
        EXPECT_EQ(record->at("pad").asData()->size(), std::size_t(20000 + n % 7));
        std::int64_t sequence = defaults.integerForKey("sequence");
        EXPECT_TRUE(sequence == n || sequence == n - 1) << sequence << " vs " << n;
        // A report follows the write of its number, so everything the parent counted must be in
        // the file. Later rounds start higher, which makes this a lower bound.
        EXPECT_GE(sequence, 10 + round * 7);
    }
}

TEST(UserDefaults, SharedStoresFollowTheStorageRoot) {
    testsupport::TempDir first, second;
    UserDefaults::setStorageRoot(first.path());
    UserDefaults::standard().setStringForKey("one", "key");
    UserDefaults::suite("group.crew").setIntegerForKey(3, "NCNewsKey");
    // Asking twice for one name must give the same object, so that its callers share values and
    // observers.
    EXPECT_EQ(&UserDefaults::suite("group.crew"), &UserDefaults::suite("group.crew"));
    EXPECT_TRUE(FileManager::fileExists(first / "standard.plist"));
    EXPECT_TRUE(FileManager::fileExists(first / "group.crew.plist"));

    UserDefaults::setStorageRoot(second.path());
    EXPECT_EQ(UserDefaults::standard().stringForKey("key"), std::nullopt);
    // Going back to the first folder brings its value back, so the switch hid the values and did
    // not erase them.
    UserDefaults::setStorageRoot(first.path());
    EXPECT_EQ(UserDefaults::standard().stringForKey("key"), "one");

    // A suite name that would leave the folder stays in memory.
    auto& odd = UserDefaults::suite("../escape");
    odd.setIntegerForKey(1, "x");
    EXPECT_EQ(odd.integerForKey("x"), 1);
    EXPECT_TRUE(odd.filePath().empty());
    EXPECT_FALSE(FileManager::fileExists(first.path().parent_path() / "escape.plist"));
    // The root is static and outlives this test, so it is cleared to keep later tests in the
    // process from using these temporary folders.
    UserDefaults::setStorageRoot({});
}
