// How many threads of the process make file calls at once where it looks at many files (the
// start's check of the inputs, the looks at clips' folders ahead of their plans). Measured under
// Wine, where every such call is a request to one server: two threads finish a card's calls
// sooner than one, and four or eight later than two, each call waiting longer on the others.
#pragma once

#include <cstddef>

constexpr size_t kFileCallThreads = 2;
