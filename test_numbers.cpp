#include "numbers.h"
#include "unity.h"
void setUp(void) {}
void tearDown(void) {}
int main()
{
    UnityBegin("test_numbers.cpp");
    return UnityEnd();
}
