/*
 * Turns built-in paragraphs into byte samples whose code page is known. MakeCorpus calls
 * MakeSample for each size and each row of the encoding table. MakeSample finds the row's language
 * by its tag, lets CorpusText repeat the paragraphs to the needed length, reverses the lines for a
 * visual row, encodes the text and cuts the bytes to size. UTF-16 is the form between these steps,
 * because ICU converts from and to it. Both tables are local statics built on first use and linked
 * only by the language tag, so a tag in one must exist in the other.
 */
#pragma once
// A ground-truth corpus for the text-encoding detector, shared by its tests and its benchmark: short original
// paragraphs in eleven languages, encoded in every encoding the detector names, cut to a given size. The ground
// truth of a sample is the code page it was encoded in. Header-only so that the encoding tests need no test
// library of their own; encoding goes through ICU converters.
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orv::testing {

struct EncodingSample {
  std::string language;
  std::string label;       // the encoding's name in reports ("windows-1255 logical")
  // Does not identify a row by itself: "UTF-8", "UTF-8 BOM" and "ASCII" all carry 65001, and label
  // tells them apart.
  int32_t code_page;       // ground truth
  std::vector<uint8_t> bytes;
};

// The languages and their paragraphs (UTF-8).
struct CorpusLanguage {
  // The tag that CorpusEncoding::language is compared with, by content and not by pointer.
  const char* language;
  // Needs at least one paragraph, and at least one without points if a row with niqqud = false
  // uses the language; otherwise CorpusText adds nothing in a round and its loop doesn't end.
  std::vector<const char*> paragraphs;
};

// The table lives until the program ends, so MakeSample can keep a pointer to an entry. Of the
// Hebrew paragraphs only the last has points, which leaves three for rows that exclude them.
inline const std::vector<CorpusLanguage>& CorpusLanguages() {
  static const std::vector<CorpusLanguage> languages = {
      {"he",
       {"בבוקר יצאנו מן העיר אל ההרים, ועל הדרך פגשנו זקן שישב ליד עץ גדול ואכל לחם עם גבינה. "
        "הוא סיפר לנו על הימים שבהם היה השדה מלא חיטה, ועל החורף הקשה שבו נשבר הגשר הישן.",
        "ספר זה נכתב בשביל תלמידים צעירים, כדי שילמדו לקרוא בעיון ולשאול שאלות. "
        "בכל פרק יש סיפור קצר, ואחריו דברי הסבר על המילים הקשות ועל הטעם של המנהגים.",
        "כשהגענו אל הכפר כבר ירד ערב, והאור האחרון נח על הגגות. אמא שלי חיכתה לנו בפתח הבית, "
        "ועל השולחן עמדו קערה של מרק חם, תפוחים אדומים וכוס של מים קרים מן הבאר.",
        "וַיֹּאמֶר הַמֶּלֶךְ אֶל עֲבָדָיו: לְכוּ וְחִפְשׂוּ בְּכָל הָאָרֶץ, וּמְצָאתֶם אִישׁ חָכָם "
        "אֲשֶׁר יֵדַע לִפְתֹּר אֶת הַחֲלוֹם. וְהָלְכוּ הָעֲבָדִים מֵעִיר לְעִיר, וְלֹא מָצְאוּ."}},
      {"ru",
       {"Утром мы вышли из города и долго шли вдоль реки. На берегу стоял старый дом, "
        "в котором когда-то жил мельник со своей семьёй. Теперь окна были закрыты, а сад зарос травой.",
        "Эта книга написана для учеников, которые только начинают читать серьёзные тексты. "
        "В каждой главе есть короткий рассказ и объяснение трудных слов, а в конце вопросы для беседы.",
        "Вечером в деревне зажглись огни, и дети побежали домой. Бабушка поставила на стол горячий суп, "
        "хлеб и мёд, а дедушка рассказывал нам о зиме, когда река замёрзла до самого дна."}},
      {"bg",
       {"Сутринта излязохме от града и вървяхме дълго покрай реката. На брега имаше стара къща, "
        "в която някога е живял воденичарят със семейството си. Сега прозорците бяха затворени.",
        "Тази книга е написана за ученици, които едва започват да четат сериозни текстове. "
        "Във всяка глава има кратък разказ и обяснение на трудните думи, а накрая въпроси за разговор.",
        "Вечерта в селото светнаха светлините и децата се прибраха вкъщи. Баба сложи на масата топла супа, "
        "хляб и мед, а дядо ни разказваше за зимата, когато реката замръзна чак до дъното."}},
      {"el",
       {"Το πρωί βγήκαμε από την πόλη και περπατήσαμε πολλή ώρα δίπλα στο ποτάμι. Στην όχθη υπήρχε "
        "ένα παλιό σπίτι, όπου κάποτε ζούσε ο μυλωνάς με την οικογένειά του. Τώρα τα παράθυρα ήταν κλειστά.",
        "Αυτό το βιβλίο γράφτηκε για μαθητές που μόλις αρχίζουν να διαβάζουν σοβαρά κείμενα. "
        "Σε κάθε κεφάλαιο υπάρχει μια σύντομη ιστορία και εξήγηση των δύσκολων λέξεων.",
        "Το βράδυ στο χωριό άναψαν τα φώτα και τα παιδιά έτρεξαν στο σπίτι. Η γιαγιά έβαλε στο τραπέζι "
        "ζεστή σούπα, ψωμί και μέλι, και ο παππούς μας μιλούσε για τον χειμώνα που πάγωσε το ποτάμι."}},
      {"th",
       {"เมื่อเช้านี้เราออกจากเมืองและเดินไปตามแม่น้ำเป็นเวลานาน ริมฝั่งมีบ้านเก่าหลังหนึ่ง "
        "ซึ่งครั้งหนึ่งเคยเป็นที่อยู่ของคนทำโรงสีกับครอบครัว ตอนนี้หน้าต่างปิดหมดแล้ว",
        "หนังสือเล่มนี้เขียนขึ้นสำหรับนักเรียนที่เพิ่งเริ่มอ่านหนังสือที่มีเนื้อหาจริงจัง "
        "ในแต่ละบทมีเรื่องสั้นและคำอธิบายคำยาก และท้ายบทมีคำถามสำหรับการพูดคุย",
        "ตอนเย็นในหมู่บ้านมีแสงไฟสว่างขึ้น และเด็ก ๆ วิ่งกลับบ้าน คุณยายวางซุปร้อน ขนมปัง "
        "และน้ำผึ้งไว้บนโต๊ะ ส่วนคุณตาเล่าให้เราฟังเรื่องฤดูหนาวที่แม่น้ำกลายเป็นน้ำแข็ง"}},
      {"en",
       {"In the morning we left the town and walked for a long time along the river. On the bank stood "
        "an old house where a miller had once lived with his family. Now the windows were shut.",
        "This book was written for students who are just beginning to read serious texts. Each chapter "
        "has a short story and an explanation of the hard words, and at the end questions for discussion.",
        "In the evening the lights came on in the village and the children ran home. Grandmother put hot "
        "soup, bread and honey on the table, and grandfather told us about the winter the river froze."}},
      {"fr",
       {"Le matin, nous avons quitté la ville et marché longtemps le long de la rivière. Sur la rive se "
        "trouvait une vieille maison où un meunier avait vécu autrefois avec sa famille. Les fenêtres étaient fermées.",
        "Ce livre a été écrit pour des élèves qui commencent à peine à lire des textes sérieux. Chaque "
        "chapitre présente une courte histoire et l'explication des mots difficiles, suivie de questions.",
        "Le soir, les lumières se sont allumées au village et les enfants sont rentrés en courant. Grand-mère "
        "a posé sur la table une soupe chaude, du pain et du miel, et grand-père nous a parlé de l'hiver."}},
      {"de",
       {"Am Morgen verließen wir die Stadt und gingen lange am Fluss entlang. Am Ufer stand ein altes Haus, "
        "in dem früher ein Müller mit seiner Familie gewohnt hatte. Jetzt waren die Fenster geschlossen.",
        "Dieses Buch wurde für Schüler geschrieben, die gerade erst anfangen, ernsthafte Texte zu lesen. "
        "Jedes Kapitel enthält eine kurze Geschichte und eine Erklärung der schwierigen Wörter.",
        "Am Abend gingen im Dorf die Lichter an, und die Kinder liefen nach Hause. Großmutter stellte heiße "
        "Suppe, Brot und Honig auf den Tisch, und Großvater erzählte uns vom Winter, als der Fluss zufror."}},
      {"ja",
       {"朝、私たちは町を出て、川に沿って長い間歩きました。岸には古い家があり、昔は粉屋がその家族と"
        "一緒に住んでいました。今では窓はすべて閉まっていて、庭には草が生えていました。",
        "この本は、まじめな文章を読み始めたばかりの生徒のために書かれました。それぞれの章には短い"
        "お話と難しい言葉の説明があり、最後に話し合いのための質問があります。",
        "夕方になると村に明かりがともり、子どもたちは家へ走って帰りました。おばあさんは温かいスープと"
        "パンと蜂蜜をテーブルに置き、おじいさんは川が凍った冬の話をしてくれました。"}},
      {"zh",
       {"早上我们离开了城市，沿着河边走了很长时间。岸边有一座老房子，从前有一个磨坊主和他的家人住在"
        "那里。现在窗户都关着，院子里长满了草。",
        "这本书是为刚刚开始阅读严肃文章的学生写的。每一章都有一个短故事和难词的解释，最后还有一些"
        "供讨论的问题。老师可以根据学生的水平选择合适的章节。",
        "傍晚村子里亮起了灯，孩子们跑回了家。奶奶把热汤、面包和蜂蜜放在桌子上，爷爷给我们讲了那年"
        "冬天河水结冰的故事。"}},
      {"ko",
       {"아침에 우리는 도시를 떠나 강을 따라 오랫동안 걸었습니다. 강가에는 오래된 집이 한 채 있었는데, "
        "옛날에 방앗간 주인이 가족과 함께 살던 곳이었습니다. 지금은 창문이 모두 닫혀 있었습니다.",
        "이 책은 진지한 글을 막 읽기 시작한 학생들을 위해 쓰였습니다. 각 장에는 짧은 이야기와 어려운 "
        "낱말에 대한 설명이 있고, 마지막에는 함께 이야기할 질문이 있습니다.",
        "저녁이 되자 마을에 불이 켜지고 아이들은 집으로 달려갔습니다. 할머니는 따뜻한 국과 빵과 꿀을 "
        "상에 차려 주셨고, 할아버지는 강이 얼어붙었던 겨울 이야기를 들려주셨습니다."}},
  };
  return languages;
}

// One encoding of the corpus: the language, the ICU converter, the page, and how the text is laid out.
struct CorpusEncoding {
  const char* language;
  const char* label;
  // The name given to ucnv_open, which can differ from the label: "IBM866" is opened as "ibm-866".
  const char* converter;
  // The expected answer, not always the converter's own page: plain ASCII expects 65001, since
  // ASCII bytes are also valid UTF-8, and TIS-620 expects 874.
  int32_t code_page;
  bool visual = false;  // each line reversed (visual-order Hebrew)
  bool niqqud = true;   // keep paragraphs with points (false where the page has none)
  const char* bom = nullptr;  // bytes written before the text
  // Must match the bytes in bom. The default 0 goes with the null pointer and gives an empty range
  // in MakeSample.
  size_t bom_length = 0;
};

// Rows are filled by position and omitted members keep their defaults, so a row with a byte order
// mark has to spell out visual and niqqud first. The UTF-8, UTF-16LE and UTF-16BE converters write
// no mark themselves; that is why the mark is a separate member and the same converter can serve a
// row with it and a row without it.
inline const std::vector<CorpusEncoding>& CorpusEncodings() {
  static const std::vector<CorpusEncoding> encodings = {
      {"he", "windows-1255 logical", "windows-1255", 1255},
      {"he", "ISO-8859-8 visual", "ISO-8859-8", 28598, true, false},
      {"he", "UTF-8", "UTF-8", 65001},
      {"he", "UTF-8 BOM", "UTF-8", 65001, false, true, "\xEF\xBB\xBF", 3},
      {"he", "UTF-16LE", "UTF-16LE", 1200},
      {"he", "UTF-16LE BOM", "UTF-16LE", 1200, false, true, "\xFF\xFE", 2},
      {"he", "UTF-16BE BOM", "UTF-16BE", 1201, false, true, "\xFE\xFF", 2},
      {"ru", "windows-1251", "windows-1251", 1251},
      {"ru", "KOI8-R", "KOI8-R", 20866},
      {"ru", "ISO-8859-5", "ISO-8859-5", 28595},
      {"ru", "IBM866", "ibm-866", 866},
      {"ru", "IBM855", "ibm-855", 855},
      {"ru", "x-mac-cyrillic", "x-mac-cyrillic", 10007},
      {"ru", "UTF-8", "UTF-8", 65001},
      {"ru", "UTF-16LE", "UTF-16LE", 1200},
      {"bg", "windows-1251", "windows-1251", 1251},
      {"bg", "ISO-8859-5", "ISO-8859-5", 28595},
      {"el", "windows-1253", "windows-1253", 1253},
      {"el", "ISO-8859-7", "ISO-8859-7", 28597},
      {"th", "TIS-620", "TIS-620", 874},
      {"th", "UTF-8", "UTF-8", 65001},
      {"en", "ASCII", "US-ASCII", 65001},
      {"en", "UTF-16LE", "UTF-16LE", 1200},
      {"fr", "windows-1252", "windows-1252", 1252},
      {"fr", "UTF-8", "UTF-8", 65001},
      {"de", "windows-1252", "windows-1252", 1252},
      {"ja", "Shift_JIS", "Shift_JIS", 932},
      {"ja", "EUC-JP", "EUC-JP", 51932},
      {"ja", "ISO-2022-JP", "ISO-2022-JP", 50220},
      {"ja", "UTF-8", "UTF-8", 65001},
      {"ja", "UTF-16LE", "UTF-16LE", 1200},
      {"zh", "GB18030", "GB18030", 936},
      {"zh", "Big5", "Big5", 950},
      {"zh", "HZ-GB-2312", "HZ-GB-2312", 52936},
      {"zh", "ISO-2022-CN", "ISO-2022-CN", 50227},
      {"zh", "UTF-8", "UTF-8", 65001},
      {"ko", "EUC-KR", "EUC-KR", 51949},
      {"ko", "ISO-2022-KR", "ISO-2022-KR", 50225},
  };
  return encodings;
}

// Sizes in bytes, each eight times the one before, from 256 bytes to 128 KiB.
inline constexpr size_t kCorpusSizes[] = {256, 2048, 16384, 131072};

namespace corpus_detail {

inline std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("UTF-8", &status);
  // The byte count bounds the UTF-16 length: one to three UTF-8 bytes become one unit, four become
  // two. The extra unit leaves room for the terminating null that ICU writes.
  out.resize(s.size() + 1);
  status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                  s.data(), static_cast<int32_t>(s.size()), &status);
  ucnv_close(cnv);
  // n doesn't count the terminator, so this drops both it and the unused room.
  out.resize(static_cast<size_t>(n));
  return out;
}

// Reverses every line, as text stored in visual order reads.
inline std::u16string Visual(const std::u16string& text) {
  std::u16string out;
  size_t start = 0;
  // The loop also runs with start equal to the size, where the line is empty. "ab\ncd\n" gives
  // "ba\ndc\n": the last pass adds neither text nor a newline, then start moves past the size and
  // the loop ends.
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    // Reverses UTF-16 units, which is right only for text without surrogate pairs or combining
    // marks. A point would land before its letter, so the visual row in the table also sets niqqud
    // to false.
    std::reverse(line.begin(), line.end());
    out += line;
    if (end < text.size()) out += u'\n';
    start = end + 1;
  }
  return out;
}

// The range holds the Hebrew accents and points and ends before the letters, which start at
// 0x05D0, so unpointed words give false. It also includes a few punctuation marks such as the
// maqaf at 0x05BE; a paragraph with only that mark counts as pointed.
inline bool HasPoints(std::u16string_view text) {
  for (char16_t c : text) {
    if (c >= 0x0591 && c <= 0x05C7) return true;
  }
  return false;
}

inline std::vector<uint8_t> Encode(const char* converter, std::u16string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(converter, &status);
  // ucnv_open returns null on failure, so there is nothing to close before the throw.
  if (U_FAILURE(status)) throw std::runtime_error(std::string("corpus: no converter ") + converter);
  // Eight bytes a unit plus 16 leaves room for multi-byte characters and the escape sequences of
  // the ISO-2022 encodings: 100 units get 816 bytes. If it were too small, ICU would report an
  // overflow, which counts as a failure below.
  std::vector<uint8_t> out(text.size() * 8 + 16);
  // Clears a warning that ucnv_open may leave, such as one for an ambiguous alias.
  status = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(cnv, reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()),
                                    reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                    &status);
  // Closed before the check so that the converter is freed on the throwing path too.
  ucnv_close(cnv);
  // Warnings don't count as failures. Nor does a character the page lacks: ICU's default is to
  // write a substitution character in its place and go on.
  if (U_FAILURE(status)) throw std::runtime_error(std::string("corpus: cannot encode in ") + converter);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace corpus_detail

// The text of a language laid out as lines of paragraphs, repeated until it is at least `chars` units long.
inline std::u16string CorpusText(const CorpusLanguage& language, bool with_points, size_t chars) {
  std::u16string text;
  size_t round = 0;
  // The length is tested between rounds only, so the text ends with a complete round and usually
  // exceeds `chars`; with 0 it is empty.
  while (text.size() < chars) {
    // Each round starts at another paragraph so that repetitions do not line up.
    for (size_t k = 0; k < language.paragraphs.size(); ++k) {
      // With three paragraphs the order is 0 1 2, then 1 2 0, then 2 0 1.
      const std::u16string p =
          corpus_detail::Utf8ToUtf16(language.paragraphs[(k + round) % language.paragraphs.size()]);
      // Tests the converted text, as HasPoints works on UTF-16 units and not on UTF-8 bytes.
      if (!with_points && corpus_detail::HasPoints(p)) continue;
      text += p;
      text += u'\n';
    }
    ++round;
  }
  return text;
}

// One sample of `size` bytes (cut at the byte count, possibly inside a character, as a file prefix would be).
inline EncodingSample MakeSample(const CorpusEncoding& encoding, size_t size) {
  const CorpusLanguage* language = nullptr;
  for (const CorpusLanguage& l : CorpusLanguages()) {
    if (std::string_view(l.language) == encoding.language) language = &l;
  }
  if (language == nullptr) throw std::runtime_error("corpus: unknown language");
  // `size` counts bytes and CorpusText counts units, so this suffices where a unit takes at least
  // one byte. For 256 it asks for 320 units: at least 320 bytes in a single-byte page, 640 in
  // UTF-16.
  std::u16string text = CorpusText(*language, encoding.niqqud, size + 64);
  // Has to happen before encoding, because reversing bytes would break up multi-byte characters.
  if (encoding.visual) text = corpus_detail::Visual(text);
  // The mark is part of the sample's size: a 256-byte "UTF-8 BOM" sample has 3 bytes of mark and
  // 253 of text.
  std::vector<uint8_t> bytes(encoding.bom, encoding.bom + encoding.bom_length);
  const std::vector<uint8_t> body = corpus_detail::Encode(encoding.converter, text);
  bytes.insert(bytes.end(), body.begin(), body.end());
  // An even size keeps UTF-16 units whole, while a two-byte Hebrew letter in UTF-8 can lose its
  // second byte.
  if (bytes.size() > size) bytes.resize(size);
  return {encoding.language, encoding.label, encoding.code_page, std::move(bytes)};
}

// Every encoding at every given size.
inline std::vector<EncodingSample> MakeCorpus(std::initializer_list<size_t> sizes) {
  std::vector<EncodingSample> samples;
  // Sizes form the outer loop, so the samples of one size stand together in table order. With 38
  // rows, two sizes give 76 samples and the second size starts at index 38. A size given twice
  // yields its samples twice.
  for (size_t size : sizes) {
    for (const CorpusEncoding& e : CorpusEncodings()) samples.push_back(MakeSample(e, size));
  }
  return samples;
}

}  // namespace orv::testing
