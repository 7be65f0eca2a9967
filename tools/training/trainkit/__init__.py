"""The training library every policy pipeline builds on.

A pipeline supplies what is particular to its policy: the observations, the teacher that labels
them, the environment its own policy is rolled out in, the network's shape and the evaluation. The
library owns the rest:

- `safetensors`: float32 safetensors files, written byte for byte as the module's store expects.
- `network`: the store's networks (the tanh/ReLU MLP "0", "2", "4"; the Clifford cell network),
  their export and import.
- `replica`: the module's float32 order of operations in numpy, for the bit-exact export check.
- `tools`: the C++ tools (found, built, called); `policy_logits.cc` gives the core's logits.
- `export`: that check, comparing a file's logits from the core, the replica and PyTorch.
- `buffer`: the replay buffer (named columns, newest kept, weighted draws).
- `losses`: multi-label, graded and hinge losses over logits.
- `checkpoint`: atomic checkpoints.
- `loop`: the DAgger / expert-iteration rounds with resume, logging and export of the best policy.

Only `network`, `losses`, `checkpoint` and `loop` need PyTorch; the rest is numpy.
"""
