// ZAV_DoubleLinkedList: nodes from OS_Alloc, one cursor.
#include "share/zavgdll.h"

#include "share/zavgstor.h"
#include "share/zavgtrc.h"

ZAV_DoubleLinkedList::ZAV_DoubleLinkedList() {
  ZAV_TraceScope trace("ZAV_DoubleLinkedList::ZAV_DoubleLinkedList", 3);
}

ZAV_DoubleLinkedList::~ZAV_DoubleLinkedList() {
  ZAV_TraceScope trace("ZAV_DoubleLinkedList::~ZAV_DoubleLinkedList", 3);
  // Each node's next is read before the node is freed; the objects the nodes point at are left to
  // their owners.
  Node* node = first_;
  while (node != nullptr) {
    Node* next = node->next;
    OS_Free(node);
    node = next;
  }
}

void* ZAV_DoubleLinkedList::getFirst() {
  ZAV_TraceScope trace("ZAV_DoubleLinkedList::getFirst", 4);
  if (first_ == nullptr) return nullptr;
  current_ = first_;
  return current_->object;
}

void* ZAV_DoubleLinkedList::getLast() {
  ZAV_TraceScope trace("ZAV_DoubleLinkedList::getLast", 4);
  if (last_ == nullptr) return nullptr;
  current_ = last_;
  return current_->object;
}

void* ZAV_DoubleLinkedList::getNext() {
  ZAV_TraceScope trace("ZAV_DoubleLinkedList::getNext", 4);
  // A null cursor means an empty list. At the end of the list the cursor stays on the last node,
  // so getPrevious still works after a walk has ended with null.
  if (current_ == nullptr || current_->next == nullptr) return nullptr;
  current_ = current_->next;
  return current_->object;
}

void* ZAV_DoubleLinkedList::getPrevious() {
  ZAV_TraceScope trace("ZAV_DoubleLinkedList::getPrevious", 4);
  if (current_ == nullptr || current_->previous == nullptr) return nullptr;
  current_ = current_->previous;
  return current_->object;
}

int ZAV_DoubleLinkedList::getObjectCount() {
  ZAV_TraceScope trace("ZAV_DoubleLinkedList::getObjectCount", 4);
  // count_ is kept up to date by addObjectToEnd, insertObjectBefore and unlink, so no walk is
  // needed.
  trace.setResult(count_);
  return count_;
}

ZAV_DoubleLinkedList::Node* ZAV_DoubleLinkedList::newNode(void* object, const char* module,
                                                          const char* shortName, const char* message,
                                                          unsigned line) {
  auto* node = static_cast<Node*>(OS_Alloc(sizeof(Node)));
  // zavStorageExhausted does not return, so the writes below only ever touch a real block.
  if (node == nullptr) zavStorageExhausted(module, shortName, message, line);
  node->previous = nullptr;
  node->next = nullptr;
  node->object = object;
  return node;
}

void ZAV_DoubleLinkedList::addObjectToEnd(void* object) {
  ZAV_TraceScope trace("ZAV_DoubleLinkedList::addObjectToEnd", 4);
  Node* node = newNode(object, "ZAV_DoubleLinkedList::addObjectToEnd(void*)",
                       "ZAV_DoubleLinkedList::addObjectToEnd", "Failed to acquire storage for new list entry",
                       __LINE__);
  node->previous = last_;
  // An empty list has no last node, so the new node then becomes first as well.
  if (last_ != nullptr) {
    last_->next = node;
  } else {
    first_ = node;
  }
  last_ = node;
  current_ = node;
  ++count_;
}

void ZAV_DoubleLinkedList::insertObjectBefore(void* object) {
  ZAV_TraceScope trace("ZAV_DoubleLinkedList::insertObjectBefore", 4);
  // The cursor is null only on an empty list: adding sets it, and a delete clears it only when the
  // last remaining node goes.
  if (current_ == nullptr) return;
  Node* node = newNode(object, "ZAV_DoubleLinkedList::insertObjectBefore(void*)",
                       "ZAV_DoubleLinkedList::insertObjectBefore", "Failed to acquire storage for new entry",
                       __LINE__);
  node->next = current_;
  node->previous = current_->previous;
  // No previous node means the cursor was on the first node, so the new node becomes first_.
  if (current_->previous != nullptr) {
    current_->previous->next = node;
  } else {
    first_ = node;
  }
  current_->previous = node;
  current_ = node;
  ++count_;
}

// Takes `node` out of the chain and frees it; the cursor is the caller's job.
void ZAV_DoubleLinkedList::unlink(Node* node) {
  // Each end of the chain is patched through a neighbour or through first_/last_; removing the
  // only node sets both to null.
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else {
    first_ = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else {
    last_ = node->previous;
  }
  OS_Free(node);
  --count_;
}

void* ZAV_DoubleLinkedList::deleteAndGoBack() {
  ZAV_TraceScope trace("ZAV_DoubleLinkedList::deleteAndGoBack", 4);
  if (current_ == nullptr) {
    zavLogError("ZAV_DoubleLinkedList::deleteAndGoBack()", 0, 1, __LINE__, 3,
                {"ZAV_DoubleLinkedList::deleteAndGoBack", "Trying to delete an entry from an empty list"});
    return nullptr;
  }
  Node* gone = current_;
  Node* before = gone->previous;
  // The cursor is moved before unlink frees the node. With A, B, C and the cursor on A, the cursor
  // moves to B and null is returned.
  current_ = before != nullptr ? before : gone->next;
  unlink(gone);
  // A caller that gets null after removing the first node finds the cursor already on the next
  // one.
  return before != nullptr ? before->object : nullptr;
}

void* ZAV_DoubleLinkedList::deleteAndGoForward() {
  ZAV_TraceScope trace("ZAV_DoubleLinkedList::deleteAndGoForward", 4);
  if (current_ == nullptr) {
    zavLogError("ZAV_DoubleLinkedList::deleteAndGoForward()", 0, 1, __LINE__, 3,
                {"ZAV_DoubleLinkedList::deleteAndGoForward", "Trying to delete an entry from an empty list!"});
    return nullptr;
  }
  Node* gone = current_;
  Node* after = gone->next;
  // With A, B, C and the cursor on C, the cursor moves to B and null is returned.
  current_ = after != nullptr ? after : gone->previous;
  unlink(gone);
  return after != nullptr ? after->object : nullptr;
}
