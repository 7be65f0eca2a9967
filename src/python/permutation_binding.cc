// PermutationSynthesis(model_info, cmap, valid_perms, models_path): run, synthesize.

#include <memory>

#include "common/line_output.h"
#include "common/rng.h"
#include "permutation/synthesis.h"
#include "python/classes.h"

namespace velkor::py {
namespace {

using Core = PermutationSynthesis;

// Converts the catalogue data, builds the core from it, and moves the core into a new instance.
// The core comes first, so if its constructor throws, no instance has been made.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::vector<ModelEntry> model_info;
    // The core's own type names decide which Python shapes are accepted for these two arguments;
    // changing them in the core changes this constructor's interface too.
    Core::CouplingMaps cmap;
    Core::Symmetries valid_perms;
    std::string models_path;
    // The names are matched to the output variables by position, and the same names appear in the
    // class docstring's signature, so the three lists need to stay in step.
    if (!parse_arguments("PermutationSynthesis.__new__", {"model_info", "cmap", "valid_perms", "models_path"}, args,
                         kwargs, model_info, cmap, valid_perms, models_path)) {
      return nullptr;
    }
    auto core = std::make_unique<const Core>(model_info, cmap, valid_perms, models_path, stdout_line_sink());
    return wrap_instance(type, std::move(core));
  });
}

// Parses, searches and converts in one pass. Unlike synthesize, it also hands the core a line sink
// for this call.
PyObject* run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::string model_id;
    uint64_t num_runs = 0;
    std::vector<uint64_t> data;
    if (!parse_arguments("PermutationSynthesis.run", {"model_id", "num_runs", "data"}, args, nargs, kwnames, model_id,
                         num_runs, data)) {
      return nullptr;
    }
    // Declared after parsing, so bad arguments return before any search is set up, and before the
    // core call, which borrows its cancellation.
    Interruptible interrupt;
    return interrupt.finish(
        core_of<Core>(self).run(model_id, num_runs, data, thread_rng(), stdout_line_sink(), interrupt.cancellation()));
  });
}

// A single attempt: it takes no num_runs and passes no line sink.
PyObject* synthesize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::string model_id;
    std::vector<uint64_t> data;
    if (!parse_arguments("PermutationSynthesis.synthesize", {"model_id", "data"}, args, nargs, kwnames, model_id,
                         data)) {
      return nullptr;
    }
    Interruptible interrupt;
    // finish() receives the core's result directly and supplies the return value, so success and
    // failure both leave through this line.
    return interrupt.finish(core_of<Core>(self).synthesize(model_id, data, thread_rng(), interrupt.cancellation()));
  });
}

// Docstrings: the text signature up to "--", then the text help() shows. The examples run as
// doctests, so they state only what holds for every draw of the random number generator.

constexpr char kClassDoc[] =
    "PermutationSynthesis(model_info, cmap, valid_perms, models_path)\n--\n\n"
    "Swap circuits that permute qubits on a coupling map, built one swap at a time by trained policy\n"
    "networks.\n"
    "\n"
    "`model_info` holds one entry per model (string fields such as \"model_name\" and \"qubits\"), `cmap`\n"
    "maps each model's name to its coupling map (edge k is action k), `valid_perms` to the map's\n"
    "symmetries, and `models_path` is the directory of the embedded model files. The catalogue of\n"
    "`velkor_tandu_ai_local_transpiler.permutation` holds them all:\n"
    "\n"
    "    >>> from velkor_tandu_ai_local_transpiler.permutation import catalogue\n"
    "    >>> doc = catalogue(); m = doc[\"models\"][0]; name = m[\"model_info\"][\"model_name\"]\n"
    "    >>> cmap, valid_perms = {name: [tuple(e) for e in m[\"coupling_map\"]]}, {name: m[\"valid_perms\"]}\n"
    "    >>> engine = PermutationSynthesis([m[\"model_info\"]], cmap, valid_perms, doc[\"models_path\"])\n"
    "    >>> name, engine.synthesize(name, list(range(8)))\n"
    "    ('permutation_sb3_8qL_v1', [])\n";

// Reading each swap as an exchange of two positions, (1,2) then (0,1) turns 0,1,2 into 0,2,1 and
// then 2,0,1, while (6,7) then (5,6) turns 5,6,7 into 5,7,6 and then 7,5,6. The halves share no
// qubit, so these four swaps fit in two layers. The abs(x - y) == 1 test works because this
// model's qubits are numbered along a line. The example checks the effect of the swaps, since
// their order may differ between draws.
constexpr char kRunDoc[] =
    "run($self, model_id, num_runs, data)\n--\n\n"
    "The shallowest of `num_runs` attempts (then the one with fewest swaps) at a swap circuit for the\n"
    "permutation `data`: a list of coupling-map edges that, applied in order to the identity, build\n"
    "`data`. RuntimeError when no attempt finished.\n"
    "\n"
    "    >>> from velkor_tandu_ai_local_transpiler.permutation import apply_swaps, permutation_synthesis\n"
    "    >>> name, perm = \"permutation_sb3_8qL_v1\", [2, 0, 1, 3, 4, 7, 5, 6]\n"
    "    >>> swaps = permutation_synthesis([name]).run(name, 16, perm)\n"
    "    >>> apply_swaps(swaps, 8) == perm, all(abs(x - y) == 1 for x, y in swaps)\n"
    "    (True, True)\n";

// Three swaps can build this one: (0,1) then (1,2) gives 1,2,0 at the front, and (6,7) exchanges
// the last two.
constexpr char kSynthesizeDoc[] =
    "synthesize($self, model_id, data)\n--\n\n"
    "One attempt at a swap circuit for the permutation `data`, returned as `run` returns it;\n"
    "RuntimeError when it does not finish within the model's step limit.\n"
    "\n"
    "    >>> from velkor_tandu_ai_local_transpiler.permutation import apply_swaps, permutation_synthesis\n"
    "    >>> name, perm = \"permutation_sb3_8qL_v1\", [1, 2, 0, 3, 4, 5, 7, 6]\n"
    "    >>> swaps = permutation_synthesis([name]).synthesize(name, perm)\n"
    "    >>> apply_swaps(swaps, 8) == perm, all(abs(x - y) == 1 for x, y in swaps)\n"
    "    (True, True)\n";

// CPython stops at the null row. The table is not const because the C API takes a pointer to
// mutable PyMethodDef.
PyMethodDef methods[] = {
    fastcall_method("run", run, kRunDoc),
    fastcall_method("synthesize", synthesize, kSynthesizeDoc),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The static is initialized once, on first use, and the reference stays valid afterwards.
// Instance<Core> fixes both the allocated size and the matching deallocator, so they must name the
// type that construct wraps.
const ClassDefinition& permutation_synthesis_class() {
  static const ClassDefinition definition = {
      "PermutationSynthesis",
      kClassDoc,
      sizeof(Instance<Core>),
      construct,
      dealloc_instance<Core>,
      methods,
  };
  return definition;
}

}  // namespace velkor::py
