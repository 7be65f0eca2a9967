/*
 * Loads the linear-function networks in id order, so a network's index in the vector is its model
 * id.
 */
#include "linear_function/models.h"

#include <string>

#include "common/precondition.h"
#include "models/model_store.h"

namespace velkor {

std::vector<PolicyNet> load_linear_function_models() {
  std::vector<PolicyNet> nets;
  nets.reserve(kLinearFunctionModels);
  for (size_t id = 0; id < kLinearFunctionModels; ++id) {
    auto net = load_policy_net(kLinearFunctionNet, blob_by_index(id));
    // Stops at the first failed load, so a returned vector is complete.
    require_with(net.ok(), [&] { return "Error loading model " + std::to_string(id) + ": " + net.error().message; });
    nets.push_back(std::move(net.value()));
  }
  return nets;
}

}  // namespace velkor
