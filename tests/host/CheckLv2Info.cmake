# What an LV2 host learns about the built bundle: lilv (through lv2info) must
# find the plug-in with its stereo ports and latency port, and the bundle's
# data must declare the 31 parameters with their labels and ranges.
get_filename_component(lv2_parent "${LV2_DIR}" DIRECTORY)
set(ENV{LV2_PATH} "${lv2_parent}")
execute_process(COMMAND lv2info "${LV2_URI}" OUTPUT_VARIABLE info RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR info STREQUAL "")
    message(FATAL_ERROR "lv2info found no plug-in ${LV2_URI} (${rc}): ${err}")
endif()

foreach(expected "Name:              kestrune" "Has latency:       yes" "Symbol:      audio_in_2"
                 "Symbol:      audio_out_2" "state#interface")
    string(FIND "${info}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "lv2info output lacks '${expected}':\n${info}")
    endif()
endforeach()

file(READ "${LV2_DIR}/dsp.ttl" ttl)
string(REGEX MATCHALL "a lv2:Parameter" declared "${ttl}")
list(LENGTH declared count)
if(NOT count EQUAL 31)
    message(FATAL_ERROR "dsp.ttl declares ${count} parameters, expected 31")
endif()

# identifier|label|minimum|maximum|default
foreach(p "slot0_enabled|Slot 1 Enable|0|1|1" "slot6_trim|Slot 7 Trim|-18|18|0"
          "output_gain|Output Gain|-18|18|0" "attack_mult|Attack ×|0.25|4|1"
          "release_mult|Release ×|0.25|4|1" "pre_hpf|Pre HPF|20|500|20"
          "pre_lpf|Pre LPF|2000|20000|20000" "mix|Mix|0|1|1" "deharsh|DeHarsh|0|1|0")
    string(REPLACE "|" ";" f "${p}")
    list(GET f 0 id)
    list(GET f 1 label)
    list(GET f 2 lo)
    list(GET f 3 hi)
    list(GET f 4 def)
    string(FIND "${ttl}" "plug:${id}\n\ta lv2:Parameter" start)
    if(start EQUAL -1)
        message(FATAL_ERROR "dsp.ttl does not declare ${id}")
    endif()
    string(SUBSTRING "${ttl}" ${start} 400 block)
    string(FIND "${block}" "\n\n" stop)
    string(SUBSTRING "${block}" 0 ${stop} block)
    foreach(line "rdfs:label \"${label}\"" "lv2:default ${def} " "lv2:minimum ${lo} " "lv2:maximum ${hi}")
        string(FIND "${block}" "${line}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "dsp.ttl: ${id} lacks '${line}':\n${block}")
        endif()
    endforeach()
endforeach()
