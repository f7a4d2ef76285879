#pragma once
// The common bases of the network classes.

// Base of the association, C-STORE and service classes; it carries nothing of its own.
class MCNetUtilities {
 public:
  virtual ~MCNetUtilities() = default;
};

// A service on one connection: its socket handle.
class MCService : public MCNetUtilities {
 public:
  explicit MCService(int socket) : m_Socket(socket) {}
  int m_Socket;
};
