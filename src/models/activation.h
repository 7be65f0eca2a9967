#pragma once
/// The activations of the policy networks, applied in place. Tanh is the C
/// library's single-precision tanhf to the last bit on every input: the vector
/// variants repeat its algorithm lane by lane, operation for operation, so the
/// networks' argmax choices are the ones the scalar evaluation makes.

#include <span>

#include "common/simd.h"

namespace velkor {

enum class Activation { Tanh, Relu };

/// Applies `activation` to every value. Tanh: tanhf's result bit for bit (a NaN
/// stays a NaN with its payload and sign); ReLU: x if x > 0, else +0 (NaN and
/// −0 become +0). Allocates nothing.
void apply_activation(Activation activation, std::span<float> values);

/// The same with the variant of a chosen level, which this processor must run;
/// `SimdLevel::Portable` calls tanhf once per value. Tests and benchmarks
/// compare the variants.
void apply_activation(Activation activation, std::span<float> values, SimdLevel level);

}  // namespace velkor
