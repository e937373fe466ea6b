// The file views' suites: the first argument names the one to run.
#include "ViewsFixture.hpp"

#include <QStyleFactory>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    ferrowin::testing::SuiteRunner suites(argc, argv);
    ferrowin::testing::runListingSuites(suites);
    ferrowin::testing::runInteractionSuites(suites);
    ferrowin::testing::runThumbnailSuites(suites);
    ferrowin::testing::runPagedSuites(suites);
    return suites.failed();
}
