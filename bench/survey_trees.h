#pragma once
// Test trees for timing the survey, and the least work any survey of them must do.

#include <cstddef>
#include <string>

namespace pellow::bench {

// Makes root/A and root/B: `files` empty files spread over about `folders` folders in A; B is a
// copy of A (same times) in which about 1% of A's files are older, 1% are missing and 1% more
// exist only in B. Throws std::runtime_error with the path on a failed system call.
void generateSurveyPair(const std::string& root, std::size_t files, std::size_t folders,
                        unsigned seed);

// Walks a tree as cheaply as a survey possibly could: lists each folder and stats each entry once
// (no sorting, no time conversion). Returns the number of entries; unreadable folders count 0.
std::size_t lowerBoundWalk(const std::string& folder);

}  // namespace pellow::bench
