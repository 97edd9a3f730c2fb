#include <gtest/gtest.h>

#include "imagemodel/image.h"
