// The desk's handoff module.
