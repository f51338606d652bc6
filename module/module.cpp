// The module's entry points are defined with the pipeline; this unit only anchors the
// shared library so that it links the module's code.
