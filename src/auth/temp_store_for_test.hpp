#pragma once
// Moved: route-level test helpers live in src/http/testing.
#include "http/testing/temp_store.hpp"
