// Two core builds in one process, both opened with global symbol visibility
// as the Python modules and plug-ins open them: each core's exported
// functions must call that core's own functions (zelk_model_create calls
// zelk_model_create_scaled), never the other core's of the same name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

void* open_core(const char* name) {
  const std::string path = std::string(ZELK_TEST_LIB_DIR) + "/" + name + ".so";
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  EXPECT_NE(h, nullptr) << dlerror();
  return h;
}

template <class F>
F bind(void* h, const char* symbol) {
  void* p = dlsym(h, symbol);
  EXPECT_NE(p, nullptr) << symbol;
  return reinterpret_cast<F>(p);
}

TEST(TwoCores, EachCoreBindsItsOwnCalls) {
  void* wide = open_core("zelk_cppintm0");
  void* fixed = open_core("zelk_c64e64m4");
  ASSERT_TRUE(wide && fixed);
  using TypeFn = const char* (*)(const void*);
  EXPECT_STREQ(bind<TypeFn>(wide, "zelk_expr_solver_type")(nullptr), "cppint");
  EXPECT_STREQ(bind<TypeFn>(fixed, "zelk_expr_solver_type")(nullptr), "c64e64");

  // The 64-bit core, through its own symbols: 5 + 3 x as a model.
  auto new_var = bind<uint32_t (*)(const char*)>(fixed, "zelk_new_var");
  auto create_add_var_int = bind<void* (*)(uint32_t, long)>(fixed, "zelk_expr_create_add_var_int");
  auto imul_int = bind<void (*)(void*, long)>(fixed, "zelk_expr_imul_int");
  auto iadd_int = bind<void (*)(void*, long)>(fixed, "zelk_expr_iadd_int");
  auto model_create = bind<void* (*)(const void*)>(fixed, "zelk_model_create");
  auto model_constant = bind<void (*)(const void*, long*)>(fixed, "zelk_model_constant");
  auto model_destroy = bind<void (*)(void*)>(fixed, "zelk_model_destroy");
  auto expr_destroy = bind<void (*)(void*)>(fixed, "zelk_expr_destroy");
  void* e = create_add_var_int(new_var("x"), 1);
  imul_int(e, 3);
  iadd_int(e, 2);
  void* m = model_create(e);
  long constant = 0;
  model_constant(m, &constant);
  EXPECT_EQ(constant, 5);
  model_destroy(m);
  expr_destroy(e);
}

}  // namespace
