// Names a parameterised GoogleTest case after its `name` field.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qel::test {

struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

}  // namespace qel::test
