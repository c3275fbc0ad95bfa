#ifndef DOPPELZAHL_STACK_H
#define DOPPELZAHL_STACK_H

// One element of a last-in, first-out stack of untyped pointers. The stack
// owns its elements; the pointed-to data stays with whoever pushed it. A null
// StackNode pointer is the empty stack.
typedef struct StackNode {
    void *data;
    struct StackNode *next;
} StackNode;

// Puts data on top and returns the new top, which the caller stores back.
// Returns null when no memory is available; the given stack is then untouched
// and still the caller's.
StackNode *push(StackNode *stack, void *data);

// Removes the top element (not its data) and returns the element below it, or
// null when the stack is empty or had one element.
StackNode *pop(StackNode *stack);

// The top element's data, or null for an empty stack. A pushed null looks the
// same as an empty stack here.
void *top(StackNode *stack);

// Releases every element, none of the data; an empty stack does nothing. The
// caller's pointer is gone afterwards.
void clearStack(StackNode *stack);

#endif
