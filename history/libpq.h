// libpq, loaded the first time a site sends its history to PostgreSQL. A hub whose site names no
// server neither maps libpq nor what it brings with it (TLS, Kerberos, LDAP): several megabytes of
// every process that never speaks to PostgreSQL.
#pragma once

#include <libpq-fe.h>

namespace grd {

#define GRD_LIBPQ_FUNCTIONS(X)                                                                  \
  X(conninfoParse) X(conninfoFree) X(freemem) X(finish) X(socket) X(connectStartParams)       \
  X(status) X(errorMessage) X(setNoticeProcessor) X(connectPoll) X(setnonblocking) X(flush)   \
  X(consumeInput) X(isBusy) X(getResult) X(resultStatus) X(clear) X(ntuples) X(getisnull)     \
  X(getvalue) X(resultErrorMessage) X(resultErrorField) X(sendQuery) X(putCopyData)          \
  X(putCopyEnd)

// The functions of libpq the history uses, by their names without "PQ".
struct Libpq {
#define GRD_LIBPQ_MEMBER(name) decltype(&::PQ##name) name = nullptr;
  GRD_LIBPQ_FUNCTIONS(GRD_LIBPQ_MEMBER)
#undef GRD_LIBPQ_MEMBER
};

// libpq, loaded on the first call; throws PostgresError saying why when it cannot be (not
// installed: Debian's libpq5).
const Libpq& Pq();

}  // namespace grd
