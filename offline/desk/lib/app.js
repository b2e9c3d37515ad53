// The desk page's one module: page state and session, the hand-off with the portal, the
// screens, the entry forms and slips, and the revocation notice. Each section keeps its own
// imports at its head (import declarations may stand anywhere at the top level).

// ---- page state, boot, render and session ----

// ---- hand-off with the portal ----

// ---- screens ----

// ---- entry forms and slips ----

// ---- revocation and rescue file ----
