// Stand-in for the Gurobi library in the Python tests: the entry points the
// bridge resolves, a call log, and an "optimizer" that enumerates every
// assignment (at most 20 binary variables), reporting each new best solution
// and a node report to the registered callback, with a solution pool.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps the names unmangled so they can be looked up by name, and default visibility
// exports them even in a build that hides symbols.
#define API extern "C" __attribute__((visibility("default")))

struct GRBmodel;
using Callback = int (*)(GRBmodel*, void*, int, void*);

// Parameters are kept as text whichever setter wrote them, and error holds the latest message for
// GRBgeterrormsg.
struct GRBenv {
  std::map<std::string, std::string> params;
  std::string error;
};

// The model has its own env, which starts without parameters; GRBoptimize and the pool queries
// read that one, so settings must go through GRBgetenv. The parent is borrowed, not owned, and
// receives the error messages of GRBwrite and GRBoptimize, so it must outlive those calls.
struct GRBmodel {
  GRBenv env;
  GRBenv* parent = nullptr;
  int n = 0;
  std::vector<std::string> names;
  std::vector<double> obj;
  double con = 0;
  // Three parallel arrays: entry k stands for qval[k] * x[qrow[k]] * x[qcol[k]].
  std::vector<int> qrow, qcol;
  std::vector<double> qval;
  int sense = 0;
  Callback cb = nullptr;
  void* usr = nullptr;
  std::atomic<bool> stop{false};  // GRBterminate may come from another thread
  int status = 1;
  std::vector<std::pair<double, std::vector<double>>> pool;  // best first
};

namespace {

std::vector<std::string> g_log;
// Holds the joined log so that the pointer handed out by gurobi_standin_log stays valid after it
// returns.
std::string g_log_text;
// Added to every objective value the optimizer reports, as a real optimizer's
// tolerance would; the solutions themselves are unchanged.
double g_reported_offset = 0;
const std::set<std::string> kKnownParams = {"OutputFlag", "Threads", "PoolSearchMode", "PoolSolutions",
                                            "SolutionNumber", "TimeLimit", "MIPFocus"};

void log_call(const std::string& s) { g_log.push_back(s); }

// The %g format keeps six significant digits and drops trailing zeros, so 1.0 becomes "1" and
// 1234567 becomes "1.23457e+06". Log lines compared in tests depend on this form.
std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The call is logged before the name is checked, so rejected settings show up in the log too. An
// unknown name leaves the parameters untouched.
int set_param(GRBenv* env, const std::string& name, const std::string& value) {
  log_call("setparam " + name + "=" + value);
  if (!kKnownParams.count(name)) {
    env->error = "Unknown parameter '" + name + "'";
    return 10007;
  }
  env->params[name] = value;
  return 0;
}

double param(const GRBenv& env, const char* name, double fallback) {
  auto it = env.params.find(name);
  return it == env.params.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
}

// Pairs that occur more than once add up, and as x holds 0 or 1, a pair with equal indices acts
// like a linear term.
double objective(const GRBmodel& m, const std::vector<double>& x) {
  double v = m.con;
  for (int i = 0; i < m.n; ++i) v += m.obj[i] * x[i];
  for (size_t k = 0; k < m.qval.size(); ++k) v += m.qval[k] * x[m.qrow[k]] * x[m.qcol[k]];
  return v;
}

// Passed to the callback as its opaque data pointer. It lives on the stack of GRBoptimize and
// borrows x, so it may be used only during that callback. GRBcbsolution leaves a proposed
// assignment in offered.
struct CbData {
  int where;
  const std::vector<double>* x;
  double obj;
  double bound;
  std::vector<double> offered;
};

}  // namespace

// The returned text is valid until the next call, which rebuilds the same buffer.
API const char* gurobi_standin_log() {
  g_log_text.clear();
  for (const auto& s : g_log) g_log_text += s + "\n";
  return g_log_text.c_str();
}
API void gurobi_standin_clear() { g_log.clear(); }
API void gurobi_standin_objective_offset(double offset) { g_reported_offset = offset; }

API int GRBemptyenvinternal(GRBenv** env, int major, int minor, int tech) {
  log_call("emptyenv " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(tech));
  *env = new GRBenv;
  return 0;
}
API int GRBstartenv(GRBenv* env) {
  const char* fail = std::getenv("GUROBI_STANDIN_FAIL");
  // Lets a test force the licence failure through the environment. The env stays allocated, so its
  // message can be read before GRBfreeenv.
  if (fail && std::string(fail) == "startenv") {
    env->error = "No Gurobi license found";
    return 10009;
  }
  return 0;
}
API void GRBfreeenv(GRBenv* env) {
  log_call("freeenv");
  delete env;
}
API GRBenv* GRBgetenv(GRBmodel* m) { return &m->env; }
API const char* GRBgeterrormsg(GRBenv* env) { return env ? env->error.c_str() : ""; }
API void GRBversion(int* a, int* b, int* c) {
  *a = 13;
  *b = 0;
  *c = 2;
}
// Here n only reaches the log; the model's variable count starts at 0 and grows in GRBaddvars.
API int GRBnewmodel(GRBenv* env, GRBmodel** m, const char* name, int n, double*, double*, double*, char*, char**) {
  log_call(std::string("newmodel ") + name + " " + std::to_string(n));
  *m = new GRBmodel;
  (*m)->parent = env;
  return 0;
}
API int GRBfreemodel(GRBmodel* m) {
  log_call("freemodel");
  delete m;
  return 0;
}
API int GRBupdatemodel(GRBmodel*) { return 0; }
API int GRBwrite(GRBmodel* m, const char* path) {
  std::ofstream out(path);
  if (!out) {
    m->parent->error = std::string("Unable to open file '") + path + "'";
    return 10013;
  }
  out << "model zelk vars";
  for (const auto& s : m->names) out << " " << s;
  out << "\n";
  return 0;
}
API int GRBaddvars(GRBmodel* m, int n, int, int*, int*, double*, double*, double* lb, double* ub, char* type,
                   char** names) {
  std::string line = "addvars " + std::to_string(n);
  for (int i = 0; i < n; ++i) {
    m->names.push_back(names[i]);
    line += std::string(" ") + names[i] + ":" + type[i] + "[" + num(lb[i]) + "," + num(ub[i]) + "]";
  }
  log_call(line);
  m->n += n;
  // Earlier coefficients are kept and the new variables start at 0 until GRBsetdblattrarray sets
  // "Obj".
  m->obj.resize(m->n, 0.0);
  return 0;
}
API int GRBaddqpterms(GRBmodel* m, int count, int* rows, int* cols, double* vals) {
  log_call("addqpterms " + std::to_string(count));
  for (int k = 0; k < count; ++k) {
    m->qrow.push_back(rows[k]);
    m->qcol.push_back(cols[k]);
    m->qval.push_back(vals[k]);
  }
  return 0;
}
API int GRBgetintattr(GRBmodel* m, const char* name, int* v) {
  if (!std::strcmp(name, "Status")) *v = m->status;
  else if (!std::strcmp(name, "SolCount")) *v = int(m->pool.size());
  else return 10004;
  return 0;
}
API int GRBsetintattr(GRBmodel* m, const char* name, int v) {
  log_call(std::string("setintattr ") + name + "=" + std::to_string(v));
  if (!std::strcmp(name, "ModelSense")) m->sense = v;
  return 0;
}
API int GRBgetdblattr(GRBmodel* m, const char* name, double* v) {
  const std::string a = name;
  // Without a solution only NodeCount can be answered; this also keeps front() below from being
  // called on an empty pool.
  if (m->pool.empty() && a != "NodeCount") return 10005;
  if (a == "ObjVal" || a == "ObjBound") *v = m->pool.front().first + g_reported_offset;
  else if (a == "PoolObjVal") *v = m->pool.at(size_t(param(m->env, "SolutionNumber", 0))).first + g_reported_offset;
  else if (a == "MIPGap") *v = 0.0;
  else if (a == "NodeCount") *v = 1.0;
  else return 10005;  // no IterCount: its information pair is left out
  return 0;
}
API int GRBsetdblattr(GRBmodel* m, const char* name, double v) {
  log_call(std::string("setdblattr ") + name + "=" + num(v));
  if (!std::strcmp(name, "ObjCon")) m->con = v;
  return 0;
}
API int GRBgetdblattrelement(GRBmodel*, const char*, int, double*) { return 10005; }
API int GRBgetdblattrarray(GRBmodel* m, const char* name, int first, int len, double* out) {
  const std::string a = name;
  size_t which = 0;
  // "X" reads the best solution, index 0, while "Xn" follows the SolutionNumber parameter of the
  // model's env.
  if (a == "Xn") which = size_t(param(m->env, "SolutionNumber", 0));
  else if (a != "X") return 10005;
  if (which >= m->pool.size()) return 10005;
  for (int i = 0; i < len; ++i) out[i] = m->pool[which].second[first + i];
  return 0;
}
API int GRBsetdblattrarray(GRBmodel* m, const char* name, int first, int len, double* v) {
  std::string line = std::string("setdblattrarray ") + name;
  // Appended piecewise: GCC 12 warns falsely (-Wrestrict) on " " + num(...).
  for (int i = 0; i < len; ++i) (line += ' ') += num(v[i]);
  log_call(line);
  if (!std::strcmp(name, "Obj"))
    for (int i = 0; i < len; ++i) m->obj[first + i] = v[i];
  return 0;
}
API int GRBsetparam(GRBenv* env, const char* name, const char* value) { return set_param(env, name, value); }
API int GRBsetintparam(GRBenv* env, const char* name, int value) { return set_param(env, name, std::to_string(value)); }
// The value passes through num, so it is stored with six significant digits: 0.1234567 becomes
// 0.123457.
API int GRBsetdblparam(GRBenv* env, const char* name, double value) { return set_param(env, name, num(value)); }
API int GRBresetparams(GRBenv* env) {
  log_call("resetparams");
  env->params.clear();
  return 0;
}
API int GRBsetcallbackfunc(GRBmodel* m, Callback cb, void* usr) {
  m->cb = cb;
  m->usr = usr;
  return 0;
}
API int GRBcbget(void* data, int where, int what, void* result) {
  auto* d = static_cast<CbData*>(data);
  // A query is answered only for the place the callback was called from. The offset is added to
  // the objective but not to the bound.
  if (d->where != where) return 10011;
  if (what == 4001) std::copy(d->x->begin(), d->x->end(), static_cast<double*>(result));
  else if (what == 4002) *static_cast<double*>(result) = d->obj + g_reported_offset;
  else if (what == 4004 || what == 5004 || what == 3001) *static_cast<double*>(result) = d->bound;
  else return 10011;
  return 0;
}
API int GRBcbsolution(void* data, const double* x, double*) {
  auto* d = static_cast<CbData*>(data);
  // The values are copied because the caller's array need not outlive the callback. GRBoptimize
  // looks at them only after the node report.
  d->offered.assign(x, x + d->x->size());
  log_call("cbsolution");
  return 0;
}
// Only raises a flag; the enumeration tests it before the next assignment, so a report already
// under way is completed.
API void GRBterminate(GRBmodel* m) { m->stop = true; }

// Enumerates assignments and reports each one that is strictly lower than the best so far, so ties
// are not reported. The size check comes before any reset, so a refused model keeps its previous
// pool and status.
API int GRBoptimize(GRBmodel* m) {
  log_call("optimize");
  if (m->n > 20) {
    m->parent->error = "stand-in: at most 20 variables";
    return 10001;
  }
  // A stop requested before this point is forgotten; only one that arrives during the run ends it.
  m->stop = false;
  m->pool.clear();
  const size_t keep = param(m->env, "PoolSearchMode", 0) == 2 ? size_t(param(m->env, "PoolSolutions", 10)) : 10;
  double best = INFINITY;
  auto report = [&](const std::vector<double>& x, double v) {
    // Each reported value is below all earlier ones, so inserting at the front keeps the pool
    // sorted and the entry dropped from the back is the worst.
    m->pool.insert(m->pool.begin(), {v, x});
    if (m->pool.size() > keep) m->pool.pop_back();
    best = v;
    if (!m->cb) return;
    CbData sol{4, &x, v, v, {}};
    m->cb(m, &sol, 4, m->usr);
    CbData node{5, &x, v, v, {}};
    m->cb(m, &node, 5, m->usr);
    // An offered assignment counts only if it beats the current best. It then becomes the new
    // best, so the enumeration stays silent until it finds something lower still.
    if (!node.offered.empty() && objective(*m, node.offered) < best) {
      const std::vector<double> y = node.offered;
      m->pool.insert(m->pool.begin(), {objective(*m, y), y});
      best = m->pool.front().first;
      // This points into the pool itself, so the pool must not change while the callback runs.
      CbData again{4, &m->pool.front().second, best, best, {}};
      m->cb(m, &again, 4, m->usr);
    }
  };
  std::vector<double> x(m->n, 0.0);
  for (uint64_t a = 0; a < (uint64_t(1) << m->n) && !m->stop; ++a) {
    // Bit i of the counter is variable i: a = 5 gives x0 = 1, x1 = 0, x2 = 1.
    for (int i = 0; i < m->n; ++i) x[i] = (a >> i) & 1 ? 1.0 : 0.0;
    const double v = objective(*m, x);
    if (v < best) report(x, v);
    // Every fourth assignment sleeps and polls, which gives the callback or another thread time to
    // stop the run. Ten variables mean 1024 / 4 = 256 polls, so at least 256 ms.
    if (m->cb && a % 4 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      CbData poll{0, &x, 0, best, {}};
      m->cb(m, &poll, 0, m->usr);
    }
  }
  // A run cut short by GRBterminate is told apart from a full enumeration here; the pool found so
  // far is kept either way.
  m->status = m->stop ? 11 : 2;
  return 0;
}
