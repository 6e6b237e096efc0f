// ZAV_DoubleLinkedList: cursor moves, deletes at the ends, error records, and a
// long random run checked against a plain model of the same rules.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zav_record_log.h"
#include "share/zavgdll.h"
#include "share/zavgstor.h"

namespace {

// Eight distinct addresses serve as the list's objects; the values in the array play no part in
// the tests.
int objects[8];
void* obj(int i) { return &objects[i]; }

// Walking forward moves the list's own cursor, leaving it on the last entry once getNext returns
// null.
std::vector<void*> forwardWalk(ZAV_DoubleLinkedList& list) {
  std::vector<void*> out;
  for (void* o = list.getFirst(); o != nullptr; o = list.getNext()) out.push_back(o);
  return out;
}

// Each object is put at the front, so the result is in forward order and can be compared with
// forwardWalk or the model.
std::vector<void*> backwardWalk(ZAV_DoubleLinkedList& list) {
  std::vector<void*> out;
  for (void* o = list.getLast(); o != nullptr; o = list.getPrevious()) out.insert(out.begin(), o);
  return out;
}

TEST(List, EmptyListAnswersNullAndKeepsCountZero) {
  ZAV_DoubleLinkedList list;
  EXPECT_EQ(list.getFirst(), nullptr);
  EXPECT_EQ(list.getLast(), nullptr);
  EXPECT_EQ(list.getNext(), nullptr);
  EXPECT_EQ(list.getPrevious(), nullptr);
  // With an empty list there is no cursor to insert before, so the call must leave the count at 0.
  list.insertObjectBefore(obj(0));  // no cursor: nothing is inserted
  EXPECT_EQ(list.getObjectCount(), 0);
  EXPECT_EQ(list.getFirst(), nullptr);
}

// Stepping past either end returns null but leaves the cursor on the end entry. After getPrevious
// fails on the first entry, getNext therefore gives obj(1).
TEST(List, WalksStopAtTheEnds) {
  ZAV_DoubleLinkedList list;
  for (int i = 0; i < 3; ++i) list.addObjectToEnd(obj(i));
  EXPECT_EQ(list.getLast(), obj(2));
  EXPECT_EQ(list.getNext(), nullptr);  // right after getLast
  EXPECT_EQ(list.getFirst(), obj(0));
  EXPECT_EQ(list.getPrevious(), nullptr);
  EXPECT_EQ(list.getNext(), obj(1));  // the cursor stayed on the first
}

TEST(List, DeletesAtTheEnds) {
  struct Case {
    const char* why;
    int cursor;        // index the cursor is put on (3 entries 0,1,2)
    bool back;         // deleteAndGoBack or deleteAndGoForward
    int expectReturn;  // index, or -1 for null
    int expectCursor;  // the cursor's object afterwards (read by walking from it)
  };
  const Case cases[] = {
      {"back from the middle returns the one before", 1, true, 0, 0},
      {"back from the first returns null, cursor on the next", 0, true, -1, 1},
      {"forward from the middle returns the one after", 1, false, 2, 2},
      {"forward from the last returns null, cursor on the one before", 2, false, -1, 1},
  };
  for (const Case& c : cases) {
    ZAV_DoubleLinkedList list;
    for (int i = 0; i < 3; ++i) list.addObjectToEnd(obj(i));
    // getFirst followed by c.cursor calls to getNext puts the cursor on index c.cursor.
    list.getFirst();
    for (int i = 0; i < c.cursor; ++i) list.getNext();
    void* got = c.back ? list.deleteAndGoBack() : list.deleteAndGoForward();
    EXPECT_EQ(got, c.expectReturn < 0 ? nullptr : obj(c.expectReturn)) << c.why;
    // The cursor's node is found by inserting before it.
    list.insertObjectBefore(obj(7));
    // insertObjectBefore leaves the cursor on the new entry, so getNext yields the node the delete
    // left the cursor on. Deleting index 1 backward leaves 0, the list becomes 7,0,2, and getNext
    // gives 0.
    EXPECT_EQ(list.getNext(), obj(c.expectCursor)) << c.why;
    EXPECT_EQ(list.getObjectCount(), 3) << c.why;
  }
}

// Deleting the only entry returns null in both directions, empties the list, and leaves it usable
// for new entries.
TEST(List, DeletingTheOnlyEntryEmptiesTheList) {
  for (bool back : {true, false}) {
    ZAV_DoubleLinkedList list;
    list.addObjectToEnd(obj(0));
    EXPECT_EQ(back ? list.deleteAndGoBack() : list.deleteAndGoForward(), nullptr);
    EXPECT_EQ(list.getObjectCount(), 0);
    EXPECT_EQ(list.getFirst(), nullptr);
    EXPECT_EQ(list.getLast(), nullptr);
    list.addObjectToEnd(obj(1));  // still usable
    EXPECT_EQ(forwardWalk(list), std::vector<void*>{obj(1)});
  }
}

// A delete on an empty list returns null and writes one error record with major 0, minor 1 and
// level 3, carrying the message as its second item. The two methods' messages differ only by a
// trailing '!'.
TEST(List, DeleteOnEmptyListIsRecordedAndHarmless) {
  struct Case {
    bool back;
    const char* message;
    const char* module;
  };
  const Case cases[] = {
      {true, "Trying to delete an entry from an empty list", "ZAV_DoubleLinkedList::deleteAndGoBack()"},
      {false, "Trying to delete an entry from an empty list!", "ZAV_DoubleLinkedList::deleteAndGoForward()"},
  };
  for (const Case& c : cases) {
    zavClearRecords();
    ZAV_DoubleLinkedList list;
    EXPECT_EQ(c.back ? list.deleteAndGoBack() : list.deleteAndGoForward(), nullptr);
    ASSERT_EQ(zavErrorRecords().size(), 1u);
    const ZavRecord& r = zavErrorRecords()[0];
    EXPECT_EQ(r.module, c.module);
    EXPECT_EQ(r.major, 0);
    EXPECT_EQ(r.minor, 1);
    EXPECT_EQ(r.level, 3u);
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[1], c.message);
    EXPECT_EQ(list.getObjectCount(), 0);
  }
}

// The list's destructor releases only its own nodes, so the object it held must still be readable
// afterwards.
TEST(List, DestroyingTheListLeavesTheObjects) {
  auto* kept = new int(42);
  {
    ZAV_DoubleLinkedList list;
    list.addObjectToEnd(kept);
  }
  EXPECT_EQ(*kept, 42);  // ASan would report a free of the object here
  delete kept;
}

// The fault is armed inside the death-test statement, after the first node exists, so only the
// next node's allocation fails. That failure must end the child with code 255 and the message in
// its output, for appending and for inserting alike.
TEST(ListDeathTest, NoStorageForANodeEndsTheProgram) {
  struct Case {
    bool insert;
    const char* message;
  };
  for (const Case& c : {Case{false, "Failed to acquire storage for new list entry"},
                        Case{true, "Failed to acquire storage for new entry"}}) {
    EXPECT_EXIT(
        {
          ZAV_DoubleLinkedList list;
          list.addObjectToEnd(obj(0));
          OS_FailAllocationAfter(1);
          if (c.insert) {
            list.insertObjectBefore(obj(1));
          } else {
            list.addObjectToEnd(obj(1));
          }
        },
        testing::ExitedWithCode(255), c.message)
        << c.message;
  }
}

// Random operations against a model built on std::vector with the same rules.
TEST(List, RandomOperationsMatchTheModel) {
  // The fixed seed 7 makes the 5000 steps the same on every run, so a failing step number can be
  // reproduced.
  std::mt19937 random(7);
  ZAV_DoubleLinkedList list;
  std::vector<void*> model;
  int cursor = -1;  // model's cursor index, -1 when empty
  for (int step = 0; step < 5000; ++step) {
    void* o = obj(static_cast<int>(random() % 8));
    switch (random() % 8) {
      case 0:
        list.addObjectToEnd(o);
        model.push_back(o);
        // Appending moves the cursor onto the new last entry.
        cursor = static_cast<int>(model.size()) - 1;
        break;
      case 1:
        list.insertObjectBefore(o);
        // The new object takes the cursor's index, so an unchanged index means the cursor is now
        // on the new entry; with no cursor nothing is inserted.
        if (cursor >= 0) model.insert(model.begin() + cursor, o);
        break;
      case 2: {
        void* got = list.deleteAndGoBack();
        void* want = nullptr;
        if (cursor >= 0) {
          model.erase(model.begin() + cursor);
          // The cursor moves to the entry before, which is returned. Deleting the first entry
          // returns null, and index 0 then names the next entry: [a,b,c] with the cursor on a
          // becomes [b,c] with the cursor on b.
          if (cursor > 0) want = model[--cursor];
          if (model.empty()) cursor = -1;
        }
        ASSERT_EQ(got, want) << "step " << step;
        break;
      }
      case 3: {
        void* got = list.deleteAndGoForward();
        void* want = nullptr;
        if (cursor >= 0) {
          model.erase(model.begin() + cursor);
          // After the erase, the same index names the entry after the deleted one. If the last
          // entry was deleted, the cursor steps back one, which gives -1 once the model is empty.
          if (cursor < static_cast<int>(model.size())) {
            want = model[cursor];
          } else {
            --cursor;
          }
        }
        ASSERT_EQ(got, want) << "step " << step;
        break;
      }
      case 4: {
        // At the last entry getNext returns null and the cursor stays where it is.
        void* want = cursor >= 0 && cursor + 1 < static_cast<int>(model.size()) ? model[++cursor] : nullptr;
        ASSERT_EQ(list.getNext(), want) << "step " << step;
        break;
      }
      case 5: {
        void* want = cursor > 0 ? model[--cursor] : nullptr;
        ASSERT_EQ(list.getPrevious(), want) << "step " << step;
        break;
      }
      case 6:
        if (!model.empty()) cursor = 0;
        ASSERT_EQ(list.getFirst(), model.empty() ? nullptr : model.front());
        break;
      default:
        if (!model.empty()) cursor = static_cast<int>(model.size()) - 1;
        ASSERT_EQ(list.getLast(), model.empty() ? nullptr : model.back());
    }
    // The count is compared after every operation, so a wrong count is caught at the step that
    // caused it.
    ASSERT_EQ(list.getObjectCount(), static_cast<int>(model.size()));
  }
  // Both directions still agree with the model once the walk ends.
  EXPECT_EQ(forwardWalk(list), model);
  // This walk starts from the cursor left by forwardWalk and must still see the whole list.
  EXPECT_EQ(backwardWalk(list), model);
}

}  // namespace
