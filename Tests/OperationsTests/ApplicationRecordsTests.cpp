/*
 * Checks two small records without files or a user interface. The reminder turns a choice and a
 * time into the next due moment and survives a JSON round trip; the undo manager moves actions
 * between two stacks and can be blocked without losing them.
 */
#include "Operations/DiskAccessReminder.hpp"
#include "Operations/FileOperationUndoManager.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ferrowin {
namespace {

using Choice = DiskAccessReminder::Choice;

TEST(DiskAccessReminder, DueUnlessClosedOrWaiting) {
    DiskAccessReminder reminder;
    EXPECT_TRUE(reminder.isDue(0));
    EXPECT_FALSE(reminder.isDue(std::nan("")));
    const double t = 1'700'000'000;
    reminder.record(Choice::later, t);
    // "Later" waits 604800 seconds, seven days, with the end included.
    EXPECT_FALSE(reminder.isDue(t + 604799.9));
    EXPECT_TRUE(reminder.isDue(t + 604800));
    // Both choices close the reminder for good and clear the date left by the earlier "later".
    for (const auto closed : {Choice::dontAskAgain, Choice::openedSettings}) {
        reminder.record(closed, t);
        EXPECT_FALSE(reminder.notBefore);
        EXPECT_FALSE(reminder.isDue(t + 1e9));
    }
    // Closing is not final for the record itself: a new "later" replaces it and starts another
    // week.
    reminder.record(Choice::later, t);
    EXPECT_TRUE(reminder.isDue(t + 604800));
}

TEST(DiskAccessReminder, JsonFormCountsDatesFrom2001) {
    EXPECT_EQ(json::encode(DiskAccessReminder()), "{}");
    EXPECT_EQ(json::decode<DiskAccessReminder>("{}"), DiskAccessReminder());
    EXPECT_EQ(json::decode<DiskAccessReminder>(R"({"choice":null,"notBefore":null})"),
              DiskAccessReminder());
    // "Later" without a date has nothing to wait for, so it is due at once.
    EXPECT_TRUE(json::decode<DiskAccessReminder>(R"({"choice":"later"})").isDue(0));
    EXPECT_THROW(json::decode<DiskAccessReminder>(R"({"choice":"LATER"})"), json::JsonError);
    EXPECT_THROW(json::decode<DiskAccessReminder>(R"({"choice":"never"})"), json::JsonError);
    DiskAccessReminder reminder;
    reminder.record(Choice::later, 978307200 + 0.25);
    // The stored date is 0.25 plus the week of 604800, counted from 2001.
    EXPECT_EQ(json::encode(reminder), R"({"choice":"later","notBefore":604800.25})");
    EXPECT_EQ(json::decode<DiskAccessReminder>(json::encode(reminder)), reminder);
}

TEST(FileOperationUndoManager, BlockingHidesBothStacksAndKeepsThem) {
    FileOperationUndoManager manager;
    int value = 0;
    // Both are declared before either is assigned because each registers the other, captured by
    // reference.
    std::function<void()> decrement, increment;
    increment = [&] {
        ++value;
        manager.registerUndo(decrement);
    };
    decrement = [&] {
        --value;
        manager.registerUndo(increment);
    };
    increment();
    increment();
    // Two increments leave value 2 and two undo actions. Undoing runs decrement, whose own
    // registration lands on the redo stack because it happens during an undo.
    manager.undo(); // value 1, one on each stack
    ASSERT_EQ(value, 1);
    manager.blocked = true;
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
    manager.undo();
    manager.redo();
    EXPECT_EQ(value, 1);
    EXPECT_EQ(manager.undoCount(), 1u);
    EXPECT_EQ(manager.redoCount(), 1u);
    manager.blocked = false;
    EXPECT_TRUE(manager.canUndo());
    // The redo action kept through the block still runs, taking value from 1 back to 2.
    manager.redo();
    EXPECT_EQ(value, 2);
    manager.removeAllActions();
    manager.undo(); // empty: nothing happens
    manager.redo();
    EXPECT_EQ(value, 2);
}

} // namespace
} // namespace ferrowin
