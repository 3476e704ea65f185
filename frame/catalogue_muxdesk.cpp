// Muxdesk's string table. Texts are the program's own, byte for byte, misspellings and
// trailing blanks included: callers glue several of them into one line, so the blanks are
// separators, and the report log holds whatever was shown.
#include "frame/message_catalogue.h"

namespace orv {

namespace {

// Both language blocks cover the same messages: Russian ids 0..169 and English 1000..1169, both
// skipping 9 and 1009. Because every Russian id is below 1000, the array ascends as a whole with
// the English block after it, and a message number of 1000 or more would collide with the English
// range. For example, message 58 is Программа at id 58 and Program at id 1058. The two texts of
// one message need not share layout: 32 breaks with CR LF while 1032 is one line. Some messages
// are fragments meant to be joined, such as 38 followed by 39.
constexpr CatalogueEntry kMuxdeskStrings[] = {
    // Russian: id = message number.
    {0, "Сканирование таблицы"},
    {1, "Ошибка порта "},
    {2, "Сбой "},
    {3, "Ошибка в команде "},
    {4, "Инициализация устройства"},
    {5, "Поиск модуля SR "},
    {6, "Установка входа "},
    {7, "Установка соединения"},
    {8, "Сканирование потока"},
    {10, "Запись PID'ов выходного потока"},
    {11, "Формирование файла данных"},
    {12, "Статус поиска"},
    {13, "Загрузка таблицы"},
    {14, "Устройство неисправно"},
    {15, "Неверен формат команды"},
    {16, "Не прошла команда"},
    {17, "Тайм аут чтения данных"},
    {18, "Устройство не подключено"},
    {19, "Таблица SDT в потоке не найдена. Сканирование можно продолжить. Сервисная информация о текущем "
        "состоянии программ будет недоступна. Кнопка <Отменить> прервет сканирование входных потоков."},
    {20, "Количество транспортных пакетов больше 8"},
    {21, "Порт занят или недоступен "},
    {22, "Буфер приема не инициализирован "},
    {23, "Не получено состояние порта "},
    {24, "Не установлены интервалы тайм-аута"},
    {25, "Не установлена скорость обмена "},
    {26, "Состояние прерывания не сброшено "},
    {27, "Состояние ошибки не сброшено "},
    {28, "Устройство неисправно или не подключено "},
    {29, "Неверен параметр команды"},
    {30, "Модуль не найден.\r\n"
        "Основные причины:\r\n"
        "1. Устройство неисправно.\r\n"
        "2. Устройство не подключено\r\n"
        "3. Не завершена аппаратная инициализация.."},
    {31, "Остановка сканирования"},
    {32, "Ошибка соединения\r\n"
        "Необходимо перезагрузить ПО"},
    {33, "Сбой соединения "},
    {34, "Файл не создан.Ошибка дискового пространства "},
    {35, "Сканирование программы "},
    {36, "Сканирование прервано..."},
    {37, "Сканирование таблицы "},
    {38, "Таблица "},
    {39, " не найдена"},
    {40, " прекращено.\r\n"
        "Ошибка формата данных"},
    {41, "\r\n"
        "Количество поврежденных таблиц \r\n"},
    {42, "Качество принимаемого потока  не соответствует параметрам приема"},
    {43, "Запись таблицы в файл"},
    {44, "Запись PID таблицы"},
    {45, "Запись TID таблицы"},
    {46, "Запись SN  таблицы"},
    {47, "Выбран режим сканирования входных потоков.Предыдущий результат сканирования будет удален"},
    {48, "Запись таблиц PSI"},
    {49, "Обновление параметров настроек невозможно.\r\n"
        "Для настроек нет ни одного сервиса.\r\n"
        "Для завершения работы программы настройки выбрать кнопку \r\n"
        "<Завершить>"},
    {50, "Захват шины данных..."},
    {51, "Обновление параметров таблиц PSI"},
    {52, "\r\n"
        "\r\n"
        "\r\n"
        "Ошибка сервера"},
    {53, "Обновление завершено"},
    {54, "Обновление параметров таблиц PSI завершено.\r\n"
        "Доступна настройка приемника.\r\n"
        "Для завершения работы программы настройки выбрать кнопку \r\n"
        "<Завершить>"},
    {55, "При измерении скорости выходного потока зафиксировано превышение ограничения,значение которого "
        "больше скорости программы\r\n"},
    {56, "с максимальной скоростью в выходном потоке. Это может нарушить трансляцию программ. "
        "Рекомендуется изменить состав выходного потока, чтобы снизить скорость на выходе"},
    {57, "Формирование выходного потока"},
    {58, "Программа "},
    {59, "Программа превышает технические возможности ремультиплексора.\r\n"
        "Включение программы в выходной поток может нарушить работу комплекса.\r\n"
        "Подтвердите или отмените включение программы в выходной поток."},
    {60, "Сервер не запущен"},
    {61, "Обновление настроек конвертора"},
    {62, "ПРЕДУПРЕЖДЕНИЕ!!!Рабочие настройки конвертора будут изменены!!!\r\n"
        "Возможны срывы изображения.\r\n"
        "Для отмены изменений нажмите кнопку <Отменить> "},
    {63, "\r\n"
        "при ее скорости "},
    {64, "Чтение регистра плотности потока"},
    {65, "Идентификация модуля "},
    {66, "Неизвестный тип модуля "},
    {67, "Повторное соединение "},
    {68, "Устройство на связи "},
    {69, "Входы ремультиплексора "},
    {70, "Активные входы не обнаружены.Основные причины:\r\n"
        "1.Устройство неисправно.\r\n"
        "2.Не подключен входной поток.\r\n"
        "3.Нет сигнала"},
    {71, " Допустимое количество программ в выходном потоке-"},
    {72, "Выбор программ"},
    {73, "Основная группа не содержит ни одной программы.Для заполнения дополнительных групп необходимо "
        "наличие выбранных программ в основной группе"},
    {74, "использует ресурсы элементарных потоков программы-"},
    {75, " при совместном доступе к программам.Они должны быть размещены в одной категории шифрования."},
    {76, "Ошибка выбора"},
    {77, "Тип программы не поддерживается\r\n"
        "Программа не будет добавлена в выходной поток"},
    {78, "Запись PID'ов входного потока "},
    {79, "В сканируемом потоке нет исправных таблиц SDT. Сканирование можно продолжить. Сервисная "
        "информация входного потока в настройках будет отсутствовать."},
    {80, "Сканирование таблиц завершено. Закройте окно и выберите пункт меню \r\n"
        "<Формирование таблиц(PSI) выходного потока> \r\n"
        "для продолжения настройки"},
    {81, "Режим сканирования"},
    {82, "Если исключить сканирование таблиц SDT, сервисная информация входного потока будет "
        "недоступна.\r\n"
        " Сервисная информация содержит:\r\n"
        "1.Названия программ и провайдеров потока\r\n"
        "2. CAS программ \r\n"
        "3.Режим трансляции"},
    {83, "не найдена.Сканирование программ продолжено.."},
    {84, ".Таблица повреждена..."},
    {85, "Подключить устройство"},
    {86, "Найденo устройство"},
    {87, "Прервано пользователем..."},
    {88, "Запись PID'ов во флэш"},
    {89, "PID'ы записаны"},
    {90, "Таблицы выходного потока"},
    {91, "Параметры выходного потока"},
    {92, "Выходной поток - "},
    {93, "Невозможно подключить"},
    {94, "Выходной поток корректируется"},
    {95, "Сброс регистров измерений..."},
    {96, "Установка параметров измерений..."},
    {97, "Измерения..."},
    {98, "Вход ASI- "},
    {99, "Скорость "},
    {100, "Номер "},
    {101, "Вход "},
    {102, "Скорость программного потока- "},
    {103, "Номер программы- "},
    {104, "Тип программы- "},
    {105, "Скорость выходного потока - норма "},
    {106, "Скорость выходного потока превышает допустимый предел "},
    {107, "Пиковое значение скорости -"},
    {108, "Измерение скорости элементарных потоков программы"},
    {109, "Сканирование таблицы PAT"},
    {110, "Сканирование таблицы SDT"},
    {111, "Таблица PAT "},
    {112, "Таблица SDT "},
    {113, "Таблица NIT "},
    {114, "Вход 1"},
    {115, "Вход 2"},
    {116, "Вход 3"},
    {117, "Вход 4"},
    {118, "Программа коммерческая,и,возможно,закрыта провайдером"},
    {119, "   Основные принципы шифрования программ, добавленных в дополнительные группы CA_2...CA_n\r\n"
        " 1.Из-за аппаратных ограничений конверторов с входами ASI шифровать или оставлять открытыми "
        "можно только первые 8 сервисов. Сервисы 9,...,n шифруются или открываются автоматически, "
        "синхронно с сервисами 1...8 группы CA_1.\r\n"
        "Примеры:\r\n"
        "а) Если зашифровать сервис 1, будет зашифрован и сервис 9. Если открыть сервис 2, будет открыт "
        "и сервис 10.\r\n"
        "Внимание! Количество программ в каждой дополнительной группе CA не может превышать количество "
        "программ в основной группе CA.\r\n"
        "б) В основной группе CA_1 7 программ, значит, в группе CA_2 не может быть больше 7 программ \r\n"
        "Внимание!! Если после удаления программы из основной группы в ней станет меньше программ, чем в "
        "дополнительной группе, программы из дополнительной группы будут автоматически перенесены в "
        "основную группу."},
    {120, "Сетевое имя "},
    {121, "Модуляция "},
    {122, "Дескрипторы потока "},
    {123, "Система доставки "},
    {124, "Провайдер-"},
    {125, "Номер-"},
    {126, "Программа:"},
    {127, "Сервисы:"},
    {128, "Тип- кабельная"},
    {129, "Частота "},
    {130, "Потоки программы "},
    {131, "Звуковое сопровождение "},
    {132, "Не определено"},
    {133, "Видео поток программы "},
    {134, " общий с видео потоком программы "},
    {135, "Телетекст  программы "},
    {136, " общий с Телетекст программы "},
    {137, "Аудио поток программы "},
    {138, " общий с аудио потоком программы "},
    {139, "Видео и аудио потоки "},
    {140, " общие с видео и аудио потоками программы "},
    {141, " при совместном доступе к программам.Такие программы необходимо поместить в одну категорию "
        "шифрования: в одну и ту же группу CA или в группу FTA "},
    {142, "ПРЕДУПРЕЖДЕНИЕ!!!-"},
    {143, "!Программа не транслируется(не активна)"},
    {144, "Программа HDV "},
    {145, "Таблица PMT "},
    {146, "Номер программы-"},
    {147, "Сервис: "},
    {148, "Норма"},
    {149, "Превышение"},
    {150, "Не определено"},
    {151, "Измерения"},
    {152, "ПРЕДУПРЕЖДЕНИЕ!!!\r\n"
        "Не выбрана программа выходного потока,которая будет исключаться в случае превышения скорости "
        "потока.\r\n"
        "По умолчанию назначена программа \r\n"},
    {153, "Допустимый предел- "},
    {154, "Оценка формируемого потока "},
    {155, "Оценка формируемого потока не завершена"},
    {156, "Не выполнена оценка формируемого потока"},
    {157, "Возможно искажение трансляции "},
    {158, "ПРЕДУПРЕЖДЕНИЕ!!!Ошибка сервисной информации.Поток не соответствует формату DVB.Номер программы "
        "не совпадает с номерами, передаваемыми в таблицах PAT и SDT. Возможно искажение трансляции"},
    {159, "ПРЕДУПРЕЖДЕНИЕ!!!Ошибка сервисной информации.Тип программы не соответствует формату "
        "DVB.Возможно искажение трансляции"},
    {160, "ПРЕДУПРЕЖДЕНИЕ!!!Ошибка типа программы.Тип программы не соответствует формату DVB.Возможно "
        "искажение трансляции"},
    {161, "Несоответствие DVB рекомендациям."},
    {162, "ПРЕДУПРЕЖДЕНИЕ!!!\r\n"
        "Неизвестный пользовательский тип сервиса.Не включайте его в выходной поток."},
    {163, "Только для служебного использования."},
    {164, "Вход 5"},
    {165, "Вход 6"},
    {166, "Вход 7"},
    {167, "Вход 8"},
    {168, "!Трансляция сервиса категорически не рекомендуется. "},
    {169, "Внимание!!! Место удаленного сервиса занимает резервное поле.В это резервное поле можно "
        "вставить другие сервисы.Остальные активные сервисы не затрагиваются.\r\n"},

    // English: id = message number + 1000.
    {1000, "Scan table "},
    {1001, "Port Error "},
    {1002, "Failure "},
    {1003, "Error in command "},
    {1004, "Init Device"},
    {1005, "Search SR module "},
    {1006, "Set input "},
    {1007, "Set connection"},
    {1008, "Scan stream "},
    {1010, "Write output stream PIDs"},
    {1011, "Build Data File"},
    {1012, "Search Status"},
    {1013, "Load Table "},
    {1014, "Device Fauilure "},
    {1015, "Wrong Command Type"},
    {1016, "Command Failed "},
    {1017, "Read Data Time Out "},
    {1018, "Device not connected "},
    {1019, "SDT table was not found in the stream. You can continue scanning. Service information about "
        "current state of the programs will not be available. Cancel key will abort input streams "
        "scanning."},
    {1020, "Transport Packs Number exceeds 8 "},
    {1021, "Port busy or unavailable "},
    {1022, "Rx Buffer not initialized "},
    {1023, "No port state obtained "},
    {1024, "No timeout intervals set"},
    {1025, "No bitrate set "},
    {1026, "Interrupt state was not cleared "},
    {1027, "Error state was not cleared "},
    {1028, "Device Failure or no connection "},
    {1029, "Bad command parameter "},
    {1030, "Module not found.\r\n"
        "Basic cause:\r\n"
        "1. Device failure.\r\n"
        "2. Device not connected\r\n"
        "3. Hardware initialization was not finalized.."},
    {1031, "Stop scanning "},
    {1032, "Connection error. Please, reload software. "},
    {1033, "Connection failure "},
    {1034, "File creation failure. Disk Error "},
    {1035, "Program scanning "},
    {1036, "Scanning was aborted... "},
    {1037, "Table scaning "},
    {1038, "Table "},
    {1039, "not found "},
    {1040, "stopped. Data format error "},
    {1041, "Number of bad tables "},
    {1042, "Input stream quality does not comply with receive parameters"},
    {1043, "Write table to file "},
    {1044, "Write PID table "},
    {1045, "Write TID table "},
    {1046, "Write SN table "},
    {1047, "Input stream scanning was selected. Previous scanning result will be deleted."},
    {1048, "Write PSI tables"},
    {1049, "Cannot renew setting parameters.\r\n"
        "No service for settings.Press key\r\n"
        "<Finisht>\r\n"
        "to quit settings mode"},
    {1050, "Acquire data bus..."},
    {1051, "Renew PSI tables parameters "},
    {1052, "\r\n"
        "\r\n"
        "\r\n"
        "SERVER ERROR "},
    {1053, "Renewal completed "},
    {1054, "PSI tables renewal completed.\r\n"
        "Receiver adjustments are accessible.\r\n"
        "You must select <Finish> key to end a program"},
    {1055, "Limit value was reached when measuring output bitrate. its value was greater than programs"},
    {1056, "bitrate whose bitrate is maximum in the output stream. this case can jam the translated "
        "programs. it is recommended to change output stream contents to decrease the bitrate at the out"},
    {1057, "Building output stream "},
    {1058, "Program "},
    {1059, "The program exceeds technical harware capabilities of the remultiplexer.\r\n"
        "Inclusion of the program to the output stream can cause malfunctioning of the complex.\r\n"
        "Please confirm or cancel the selection of the program to the output stream."},
    {1060, "Server not running "},
    {1061, "Renewal of settings completed "},
    {1062, "CAUTION!!!The work settings of the converter will be changed!!!\r\n"
        "Picture breaking is possible.\r\n"
        "Press key <Cancel> to cancel the changes "},
    {1063, "with the bitrate "},
    {1064, "Reading stream density register"},
    {1065, "Module identification "},
    {1066, "Unknown module type "},
    {1067, "Repeat connection "},
    {1068, "Device is on line "},
    {1069, "Remultiplexer inputs "},
    {1070, "No active inputs detected.Basic cause:\r\n"
        "1.Bad device.\r\n"
        "2.No input stream connected.\r\n"
        "3.No signal"},
    {1071, ". The permited number of programs in the output stream-"},
    {1072, "Program selection "},
    {1073, "The basic group does not contain any program.\r\n"
        "You should have programs in the basic group to fill the supplementary groups"},
    {1074, "refers to the resources of the elementary program streams-"},
    {1075, " when mutually accessing the progams.They must be placed in one CAS category."},
    {1076, "Selection error"},
    {1077, "Program type is not supported. program will not be added to output stream"},
    {1078, "Writing input stream PIDs "},
    {1079, "No good SDT tables in the stream under scan. You can continue scanning. the service information "
        "of the input stream will be abcent in the settings."},
    {1080, "Tables scanning completed. Close the window and select menu item \r\n"
        "<Build  tables(PSI) for output stream> \r\n"
        "to continue settings"},
    {1081, "Scanning mode "},
    {1082, "Service information from the input stream will be unavailable if you skip SDT tables "
        "scanning.\r\n"
        " The service information describes:\r\n"
        "1.Program names and stream providers\r\n"
        "2. program CAS \r\n"
        "3.translaton mode"},
    {1083, " not found. Program scanning under way "},
    {1084, "Bad table..."},
    {1085, "Connect device "},
    {1086, "Found device "},
    {1087, "User abort..."},
    {1088, "Writing PIDs to flash "},
    {1089, "End PIDs write "},
    {1090, "Output stream tables "},
    {1091, "Output stream parameters "},
    {1092, "Output stream "},
    {1093, "Cannot connec t"},
    {1094, "Output stream is under correction procedure "},
    {1095, "Reset measure registers..."},
    {1096, "Settings parametrs of measurings..."},
    {1097, "Meassures..."},
    {1098, "Input ASI- "},
    {1099, "Bitrate "},
    {1100, "Number "},
    {1101, "Input "},
    {1102, "Bitrate of programm stream "},
    {1103, "Number of Program "},
    {1104, "Type of program "},
    {1105, "Output stream bitrate - normal "},
    {1106, "Output stream bitrate exceeded limits "},
    {1107, "Peak bitrate "},
    {1108, "Meassure bitrate of program elementar streams "},
    {1109, "Scanning table PAT "},
    {1110, "Scanning table SDT "},
    {1111, "Table PAT "},
    {1112, "Table SDT "},
    {1113, "Table NIT "},
    {1114, "Input 1 "},
    {1115, "Input 2 "},
    {1116, "Input 3 "},
    {1117, "Input 4 "},
    {1118, "The program is probably encrypted by provider "},
    {1119, "   Basic ideas driving encryption of programs added to supplementary groups CA_2...CA_n\r\n"
        " 1.There are hardware limitations in the converters with ASI inputs, therefore, it is possible "
        "to encrypt or air free only the first 8 services. The services 9,...,n are encrypted/free "
        "automatically and in-sync with 1...8 in CA_1.\r\n"
        "Examples:\r\n"
        "a) If you encrypt service 1, you will encrypt service 9, too. Free service 2, you will free "
        "service 10, as well.\r\n"
        "Attention! The number of programs added to each supplementary CA group cannot exceed the number "
        "of programs in the basic CA group.r\n"
        "b) There are 7 programs in the basic group CA_1, therefore, there cannot be more than 7 "
        "programs in the group CA_2 \r\n"
        "Attention!! When you delete a program from the basic group and thus make number of programs in "
        "the basic group less the number of programs in supplementary group, programs from supplementary "
        "group will be transfered to the basic group automatically."},
    {1120, "Network name "},
    {1121, "Modulation "},
    {1122, "Stream descriptors "},
    {1123, "Delivery system "},
    {1124, "Provider-"},
    {1125, "Number-"},
    {1126, "Program:"},
    {1127, "Services:"},
    {1128, "Type- Cable"},
    {1129, "Frequency "},
    {1130, "Program streams "},
    {1131, "Audio maintenance "},
    {1132, "Not defined "},
    {1133, "The video stream of program "},
    {1134, "common with the video stream of program "},
    {1135, "The teletext of program "},
    {1136, "common with  the teletext of program "},
    {1137, "The audio stream of program "},
    {1138, "common with the audio stream of program "},
    {1139, "The video and audio streams of program "},
    {1140, "common with the video and audio streams of program "},
    {1141, " when mutually accessing the progams.They must be placed in one CAS category "},
    {1142, "CAUTION!!!"},
    {1143, "!Program not translated(no active) "},
    {1144, "The HDV program "},
    {1145, "Table PMT "},
    {1146, "Program number-"},
    {1147, "Service: "},
    {1148, "Normal "},
    {1149, "Relative height "},
    {1150, "Not defined "},
    {1151, "Meassures"},
    {1152, "CAUTION!!!\r\n"
        "No selected program,that may be deleted in case,when bitrate of output stream will be relative "
        "height.\r\n"
        "On defauld will be set program"},
    {1153, "Limit of speed "},
    {1154, "Output stream valuation "},
    {1155, "Output stream valuation not ended "},
    {1156, "Output stream valuation not make "},
    {1157, "Probability of transmission distortion"},
    {1158, "CAUTION!!!Service information  error.Stream is not compliant with DVB format.Program number "
        "does not correspond to the numbers transmitted in PAT and SDT tables. Probability of "
        "transmission distortion"},
    {1159, "CAUTION!!!Service information  error.Programm type is not compliant with DVB format.Probability "
        "of transmission distortion"},
    {1160, "CAUTION!!!Programm type error.Programm type is not compliant with DVB format.Probability of "
        "transmission distortion"},
    {1161, "Is not compliant with DVB format"},
    {1162, "CAUTION!!!\r\n"
        "Unknown user type service.Don't input in output stream."},
    {1163, "For service use only."},
    {1164, "Input 5 "},
    {1165, "Input 6 "},
    {1166, "Input 7 "},
    {1167, "Input 8 "},
    {1168, "!Translation of service not recomended. "},
    {1169, "Attention!!! A reserved field replaces the erased service.Another services can be insert into "
        "this reserved field.The other active Services stay intact.\r\n"},
};

// The check runs at compile time on the constexpr array, so the build stops if
// idsStrictlyIncreasing rejects the table. A new message 170 therefore belongs after 169, with its
// English text 1170 after 1169, not appended at the end of the array.
static_assert(idsStrictlyIncreasing(kMuxdeskStrings));

}  // namespace

// The array sits in an anonymous namespace, so this function is the only way code outside the file
// reaches it. The array has static storage, so the returned span stays valid for the life of the
// program, and its size is fixed at compile time to the number of entries.
std::span<const CatalogueEntry> muxdeskStringTable() { return kMuxdeskStrings; }

}  // namespace orv
