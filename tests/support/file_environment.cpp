#include "tests/support/file_environment.h"

#include <cstring>
#include <memory>

namespace TestSupport {
namespace {

class CFileEnvironment : public ::testing::Environment {
public:
    CFileEnvironment(const char* file, ::testing::Environment* env) : m_file(file), m_env(env) {}

    void SetUp() override {
        m_active = RunsATestOfTheFile();
        if (m_active) m_env->SetUp();
    }
    void TearDown() override {
        if (m_active) m_env->TearDown();
    }

private:
    bool RunsATestOfTheFile() const {
        const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
        for (int s = 0; s < unit.total_test_suite_count(); ++s) {
            const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
            if (!suite.should_run()) continue;
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const ::testing::TestInfo& info = *suite.GetTestInfo(t);
                if (info.should_run() && std::strcmp(info.file(), m_file) == 0) return true;
            }
        }
        return false;
    }

    const char* m_file;
    std::unique_ptr<::testing::Environment> m_env;
    bool m_active = false;
};

}  // namespace

::testing::Environment* AddFileEnvironment(const char* file, ::testing::Environment* env) {
    return ::testing::AddGlobalTestEnvironment(new CFileEnvironment(file, env));
}

}  // namespace TestSupport
