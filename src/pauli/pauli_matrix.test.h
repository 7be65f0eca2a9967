#pragma once
/// Test support: Paulis and gates as complex matrices on a few qubits, a model
/// of the network's rules that shares no code with them. Qubit 0 is the low bit
/// of a basis index.

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace velkor::testing {

/// A square complex matrix of side 2^qubits, row-major.
struct QMatrix {
  size_t dim = 1;
  std::vector<std::complex<double>> v{1.0};

  static QMatrix identity(int qubits) {
    QMatrix m;
    m.dim = size_t{1} << qubits;
    m.v.assign(m.dim * m.dim, 0.0);
    for (size_t i = 0; i < m.dim; ++i) m.v[i * m.dim + i] = 1.0;
    return m;
  }
  std::complex<double>& at(size_t r, size_t c) { return v[r * dim + c]; }
  std::complex<double> at(size_t r, size_t c) const { return v[r * dim + c]; }

  QMatrix operator*(const QMatrix& b) const {
    QMatrix c;
    c.dim = dim;
    c.v.assign(dim * dim, 0.0);
    for (size_t i = 0; i < dim; ++i)
      for (size_t k = 0; k < dim; ++k)
        for (size_t j = 0; j < dim; ++j) c.v[i * dim + j] += v[i * dim + k] * b.v[k * dim + j];
    return c;
  }
  QMatrix adjoint() const {
    QMatrix c = *this;
    for (size_t i = 0; i < dim; ++i)
      for (size_t j = 0; j < dim; ++j) c.v[j * dim + i] = std::conj(v[i * dim + j]);
    return c;
  }
  bool near(const QMatrix& b, double tolerance = 1e-9) const {
    for (size_t k = 0; k < v.size(); ++k)
      if (std::abs(v[k] - b.v[k]) > tolerance) return false;
    return true;
  }
};

/// The 2 × 2 matrix [[a, b], [c, d]] acting on `qubit` of `qubits`.
inline QMatrix on_qubit(std::complex<double> a, std::complex<double> b, std::complex<double> c,
                        std::complex<double> d, int qubit, int qubits) {
  QMatrix m = QMatrix::identity(qubits);
  const std::complex<double> u[2][2] = {{a, b}, {c, d}};
  const size_t bit = size_t{1} << qubit;
  for (size_t i = 0; i < m.dim; ++i)
    for (size_t j = 0; j < m.dim; ++j)
      m.at(i, j) = (i & ~bit) == (j & ~bit) ? u[(i & bit) != 0][(j & bit) != 0] : 0.0;
  return m;
}

inline QMatrix pauli_x(int q, int qubits) { return on_qubit(0, 1, 1, 0, q, qubits); }
inline QMatrix pauli_y(int q, int qubits) { return on_qubit(0, {0, -1}, {0, 1}, 0, q, qubits); }
inline QMatrix pauli_z(int q, int qubits) { return on_qubit(1, 0, 0, -1, q, qubits); }
inline QMatrix hadamard(int q, int qubits) {
  const double r = 0.70710678118654752440;
  return on_qubit(r, r, r, -r, q, qubits);
}
inline QMatrix phase_s(int q, int qubits) { return on_qubit(1, 0, 0, {0, 1}, q, qubits); }
inline QMatrix sqrt_x(int q, int qubits) {
  const std::complex<double> p(0.5, 0.5), m(0.5, -0.5);
  return on_qubit(p, m, m, p, q, qubits);
}
/// The CNOT with control `control` and target `target`.
inline QMatrix cnot(int control, int target, int qubits) {
  QMatrix m = QMatrix::identity(qubits);
  for (auto& x : m.v) x = 0.0;
  for (size_t j = 0; j < m.dim; ++j) m.at(j >> control & 1 ? j ^ (size_t{1} << target) : j, j) = 1.0;
  return m;
}

/// (−i)^phase · Π Z^z[k] · Π X^x[k].
inline QMatrix pauli_matrix(std::span<const uint8_t> x, std::span<const uint8_t> z, int32_t phase) {
  const int qubits = static_cast<int>(x.size());
  QMatrix m = QMatrix::identity(qubits);
  for (int k = 0; k < qubits; ++k)
    if (z[k]) m = m * pauli_z(k, qubits);
  for (int k = 0; k < qubits; ++k)
    if (x[k]) m = m * pauli_x(k, qubits);
  std::complex<double> coefficient = 1.0;
  for (int32_t q = 0; q < phase; ++q) coefficient *= std::complex<double>(0, -1);
  for (auto& e : m.v) e *= coefficient;
  return m;
}

}  // namespace velkor::testing
