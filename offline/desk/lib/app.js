// The desk's app module.
