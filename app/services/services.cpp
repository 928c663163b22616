// Placeholder translation unit: this module's library exists before its first
// class so that the layers above can already link it.
