// Answers window questions for the python oracle, one JSON line each on
// standard input: {"task": element, "now": ms} asks a fresh anti-tamper task
// whether it is open, {"payment": value, "now": ms} whether the payment
// schedule is; one "0" or "1" line per question ("-" for a line that does
// not parse). The local zone is the environment's TZ.
#include <iostream>
#include <string>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/setting/BriskoScheduleProcess.h"
#include "private/mainprocess/schedule/ScheduleTask.h"

int main() {
    sdk_log_set_level(9);
    std::string line;
    while (std::getline(std::cin, line)) {
        Internal::Json::Value question;
        if (!JsonParseText(line, &question) || !question.isObject()) {
            std::cout << "-\n";
            continue;
        }
        const int64_t now = GetJsonInt64(question, "now");
        bool inside = false;
        if (const Internal::Json::Value* task = JsonFind(question, "task")) {
            CSchduleAntiTamper tamper;
            tamper.HandleSchedule(*task, 995);
            inside = tamper.IsInSchedule(now);
        } else {
            inside = BriskoPaymentInside(BriskoPaymentEntries(JsonMember(question, "payment")), now / 1000);
        }
        std::cout << (inside ? "1\n" : "0\n");
    }
    return 0;
}
