// zavg_domain_list.h - domain_list, the by-value set of host domains a reply,
// a buffer or a notification is addressed to, and the widths it is built on.
// Shared by the buffers, the communications classes and the agent.
#pragma once

// Most domains in session at once, and the capacity of a domain_list.
constexpr int ZAV_MAX_DOMAINS = 6;
// Width of a domain name field (at most 14 characters and the terminating zero).
constexpr int ZAV_DOMAIN_NAME_SIZE = 15;

struct domain_list {
  int count = 0;                                            // only the first count names count
  char domainName[ZAV_MAX_DOMAINS][ZAV_DOMAIN_NAME_SIZE] = {};
};
