/*
 * Feeds Lucene with the catalog tokens of a field's text. The Lucene analyzer keeps one tokenizer
 * per field name and points it at each new reader; the tokenizer takes its token list from
 * TokensOf at the first request and emits one term per call, passed through SkeletonTermOf for the
 * skeleton field. All these tokenizers share the two unsynchronised caches of one
 * SeforimDbCatalogAnalyzer, so they must run on one thread.
 */
#include "core/catalog/seforim_db_catalog_analyzer.h"

#include <Lucene.h>  // first: the core typedefs the other headers assume
#include <LuceneObject.h>
#include <Analyzer.h>
#include <Reader.h>
#include <TermAttribute.h>
#include <Tokenizer.h>

#include <unordered_map>

#include "core/catalog/catalog_index_state.h"
#include "core/catalog/catalog_wide_text.h"
#include "core/catalog/seforim_db_catalog_text_normalizer.h"

namespace orv::catalog {
using Lucene::String;  // named by the library's class macro

SeforimDbCatalogAnalyzer::TokenList SeforimDbCatalogAnalyzer::TokensOf(const std::u16string& text) {
  if (auto it = tokens_.find(text); it != tokens_.end()) return it->second;
  // A full cache is emptied as a whole, with no eviction order. Lists still held by a tokenizer
  // survive through their shared pointer.
  if (tokens_.size() >= kCacheLimit) tokens_.clear();
  auto list = std::make_shared<const std::vector<std::u16string>>(SeforimDbCatalogTextNormalizer::Tokenize(text));
  tokens_.emplace(text, list);
  return list;
}

const std::u16string& SeforimDbCatalogAnalyzer::SkeletonTermOf(const std::u16string& token) {
  if (auto it = skeletons_.find(token); it != skeletons_.end()) return it->second;
  if (skeletons_.size() >= kCacheLimit) skeletons_.clear();
  // The reference points into the map, so it holds until a later call finds the cache full and
  // clears it; callers must copy the term before asking for another.
  return skeletons_.emplace(token, ComputeSkeletonTerm(token)).first->second;
}

std::u16string SeforimDbCatalogAnalyzer::ComputeSkeletonTerm(const std::u16string& token) {
  std::u16string term = SeforimDbCatalogTextNormalizer::DecomposeSkeleton(token).Skeleton;
  // The separator ends the skeleton, so a prefix of skeleton plus U+0001 finds the variants of
  // that skeleton alone; without it, the prefix AB would also reach terms of the skeleton ABC.
  term += u'\u0001';
  term += token;
  return term;
}

namespace {

// Reads the whole field text at the first token and hands out its catalog tokens (or skeleton terms).
class PipelineTokenizer : public Lucene::Tokenizer {
 public:
  PipelineTokenizer(std::shared_ptr<SeforimDbCatalogAnalyzer> analyzer, bool skeleton_mode,
                    const Lucene::ReaderPtr& input)
      : Lucene::Tokenizer(input), analyzer_(std::move(analyzer)), skeleton_mode_(skeleton_mode) {
    term_ = addAttribute<Lucene::TermAttribute>();
  }
  LUCENE_CLASS(PipelineTokenizer);

  bool incrementToken() override {
    // A null list means the input has not been read yet. Empty text still gives a non-null list,
    // so it is not read twice.
    if (!tokens_) {
      std::wstring text;
      wchar_t buffer[4096];
      for (;;) {
        // A reader may return fewer characters than asked, so reading goes on until it reports the
        // end with zero or less.
        const int32_t n = input->read(buffer, 0, 4096);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
      }
      tokens_ = analyzer_->TokensOf(FromWide(text));
      position_ = 0;
    }
    if (position_ >= tokens_->size()) return false;
    clearAttributes();
    const std::u16string& token = (*tokens_)[position_++];
    // ToWide makes a copy at once, so the cached skeleton term is not held across calls.
    term_->setTermBuffer(ToWide(skeleton_mode_ ? analyzer_->SkeletonTermOf(token) : token));
    return true;
  }

  void reset() override {
    Lucene::Tokenizer::reset();
    // Dropping the list makes the next incrementToken read the input again; without this a reused
    // tokenizer would repeat the tokens of the previous text.
    tokens_.reset();
    position_ = 0;
  }

  void reset(const Lucene::ReaderPtr& new_input) override {
    Lucene::Tokenizer::reset(new_input);
    tokens_.reset();
    position_ = 0;
  }

 private:
  std::shared_ptr<SeforimDbCatalogAnalyzer> analyzer_;
  bool skeleton_mode_;
  Lucene::TermAttributePtr term_;
  SeforimDbCatalogAnalyzer::TokenList tokens_;
  std::size_t position_ = 0;
};

// The reused tokenizers of one thread, one per field name.
class TokenizerSet : public Lucene::LuceneObject {
 public:
  LUCENE_CLASS(TokenizerSet);
  // Keyed by field because the skeleton mode is fixed when a tokenizer is built.
  std::unordered_map<std::wstring, boost::shared_ptr<PipelineTokenizer>> by_field;
};

class LuceneCatalogAnalyzer : public Lucene::Analyzer {
 public:
  explicit LuceneCatalogAnalyzer(std::shared_ptr<SeforimDbCatalogAnalyzer> caches) : caches_(std::move(caches)) {}
  LUCENE_CLASS(LuceneCatalogAnalyzer);

  Lucene::TokenStreamPtr tokenStream(const Lucene::String& field_name, const Lucene::ReaderPtr& reader) override {
    return Lucene::newLucene<PipelineTokenizer>(caches_, field_name == catalog_fields::kVariantSkeleton, reader);
  }

  Lucene::TokenStreamPtr reusableTokenStream(const Lucene::String& field_name,
                                             const Lucene::ReaderPtr& reader) override {
    // Null on the first call of a thread, when nothing has been stored yet.
    auto set = boost::dynamic_pointer_cast<TokenizerSet>(getPreviousTokenStream());
    if (!set) {
      set = Lucene::newLucene<TokenizerSet>();
      setPreviousTokenStream(set);
    }
    auto& tokenizer = set->by_field[field_name];
    if (!tokenizer) {
      tokenizer = Lucene::newLucene<PipelineTokenizer>(caches_, field_name == catalog_fields::kVariantSkeleton, reader);
    } else {
      tokenizer->reset(reader);
    }
    return tokenizer;
  }

 private:
  std::shared_ptr<SeforimDbCatalogAnalyzer> caches_;
};

}  // namespace

boost::shared_ptr<Lucene::Analyzer> MakeLuceneCatalogAnalyzer(std::shared_ptr<SeforimDbCatalogAnalyzer> caches) {
  return Lucene::newLucene<LuceneCatalogAnalyzer>(std::move(caches));
}

}  // namespace orv::catalog
