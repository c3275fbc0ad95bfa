/*
 * A singly linked chain of malloc'ed elements whose head pointer is the only state, so callers
 * continue with what push and pop return.
 */
#include "stack.h"

#include <cstdlib>

StackNode *push(StackNode *stack, void *data)
{
    auto *element = static_cast<StackNode *>(std::malloc(sizeof(StackNode)));
    if (element == nullptr)
        return nullptr;
    element->data = data;
    element->next = stack;
    return element;
}

StackNode *pop(StackNode *stack)
{
    if (stack == nullptr)
        return nullptr;
    StackNode *below = stack->next;
    std::free(stack);
    return below;
}

void *top(StackNode *stack)
{
    return stack == nullptr ? nullptr : stack->data;
}

void clearStack(StackNode *stack)
{
    while (stack != nullptr) {
        // The link must be read before free, which ends the element's lifetime.
        StackNode *below = stack->next;
        std::free(stack);
        stack = below;
    }
}
