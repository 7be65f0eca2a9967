"""Training pipelines of the embedded policies and the library they share (`trainkit`).

Run the pipelines as modules from the repository root, e.g.
`python3 -m tools.training.permutation.train 8qL --scratch`.
"""
