// orvanel-testhost: the product's entry and composition, with line documents (testing/line_document.h) opened
// where plain-text documents will be, so end-to-end tests reach the viewer over the real pipe and HTTP host.
#include "service/data_host.h"
#include "service/program.h"
#include "testing/line_document.h"

int main(int argc, char** argv) {
  orv::service::DataHostOptions options;
  options.viewer_formats = orv::testing::LineDocumentFormats();
  return orv::service::Program::Main(argc, argv, options);
}
