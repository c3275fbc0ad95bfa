#ifndef DOPPELZAHL_NUMBERS_H
#define DOPPELZAHL_NUMBERS_H

// Draws a series of len random values in 1 ... 2*len in which exactly one
// value occurs twice (at two random positions) and all others once. Every call
// that draws reseeds the standard generator from the current time in seconds,
// so calls within one second give the same series; a call refused for its len
// leaves the generator as it was. The series is a new heap array that
// belongs to the caller, who releases it with free. Returns null when len is
// below 2, when no series of len different values can be drawn (len beyond
// RAND_MAX + 1, or 2*len beyond unsigned int), or when there is no memory for
// the series or for the values drawn so far, which it keeps to tell them apart.
unsigned int *createNumbers(unsigned int len);

// The smallest value that occurs at least twice among the len values of
// numbers; 0 when there is none, when numbers is null, when len is below 2 or
// when memory runs out. The series itself is never changed.
unsigned int getDuplicate(const unsigned int numbers[], unsigned int len);

#endif
