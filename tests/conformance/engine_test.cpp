// Guarantees only the real engine can show.
#include <gtest/gtest.h>
