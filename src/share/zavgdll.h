// zavgdll.h - ZAV_DoubleLinkedList, the agent's one list class.
//
// A doubly linked list of untyped object pointers with one built-in cursor.
// The list owns its nodes, never the objects: destroying the list or deleting an
// entry leaves the object alive, and its owner frees it. The cursor belongs to
// the list, so two walks of one list must not be interleaved; a search leaves
// the cursor on what it found, which the delete operations then remove.
// Storage for a node cannot be done without: when it runs out the program ends
// with exit status -1 after an error record.
#pragma once

#include <cstddef>
#include <vector>

class ZAV_DoubleLinkedList {
 public:
  ZAV_DoubleLinkedList();
  virtual ~ZAV_DoubleLinkedList();  // frees the nodes, not the objects
  ZAV_DoubleLinkedList(const ZAV_DoubleLinkedList&) = delete;
  ZAV_DoubleLinkedList& operator=(const ZAV_DoubleLinkedList&) = delete;

  // Each returns the object under the cursor after the move, or null when there
  // is nothing to move to (the cursor then stays where it was).
  virtual void* getFirst();
  virtual void* getLast();
  virtual void* getNext();
  virtual void* getPrevious();
  virtual int getObjectCount();
  // The same without a trace record, for sizing a copy.
  int size() const { return count_; }

  // Calls f(object) for each object in order, without the cursor or a trace
  // record: for walks whose body neither adds to nor removes from the list.
  template <class F>
  void forEach(F&& f) const {
    for (const Node* node = first_; node != nullptr; node = node->next) f(node->object);
  }

  // Appends; the cursor moves to the new node.
  virtual void addObjectToEnd(void* object);
  // Remove the node under the cursor. GoBack moves to the node before (or, when
  // the first was removed, to the one after, returning null); GoForward moves to
  // the node after (or, when the last was removed, to the one before, returning
  // null). On an empty list: an error record, nothing changes, null.
  virtual void* deleteAndGoBack();
  virtual void* deleteAndGoForward();
  // Inserts before the cursor's node, which the cursor then moves to. An empty
  // list stays empty (there is no cursor to insert before).
  virtual void insertObjectBefore(void* object);

 private:
  struct Node {
    Node* previous;
    Node* next;
    void* object;
  };
  Node* newNode(void* object, const char* module, const char* shortName, const char* message, unsigned line);
  void unlink(Node* node);

  Node* current_ = nullptr;
  Node* last_ = nullptr;
  Node* first_ = nullptr;
  int count_ = 0;
};

// A snapshot of the list's objects as T*: walking it leaves the list's own
// cursor free for the searches the loop body makes, and the body may add to
// or remove from the list.
template <class T>
std::vector<T*> zavListSnapshot(ZAV_DoubleLinkedList& list) {
  std::vector<T*> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (void* p = list.getFirst(); p != nullptr; p = list.getNext()) out.push_back(static_cast<T*>(p));
  return out;
}
