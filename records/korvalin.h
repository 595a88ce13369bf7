// Message types of the farm protocol and the enum-to-text tables of the values
// that the farm's records carry (states, methods, kinds). Every function here
// is a pure lookup that returns a static text: it never allocates, never
// fails and never reads past its table, whatever number it is given.
#pragma once

#include <cstdint>

// Every message type the farm server and its clients share, by number. The
// number travels in the first word of every message header; numbers missing
// from the list have no name and are neither sent nor accepted.
#define KORVALIN_MSG_TYPE_LIST(X)                                                                            \
    X(0, UNK)                                                                                                \
    X(1, PING)                                                                                               \
    X(2, AGENT_INFO)                                                                                         \
    X(3, MEM_WATCH)                                                                                          \
    X(4, SHUTDOWN)                                                                                           \
    X(5, LOGOFF)                                                                                             \
    X(6, REBOOT)                                                                                             \
    X(7, POWEROFF)                                                                                           \
    X(8, LOG_TIPNODE)                                                                                        \
    X(9, LOG_JOB)                                                                                            \
    X(10, LOG_JOBSLICE)                                                                                      \
    X(11, LOG_CURFILE)                                                                                       \
    X(12, LOG_SETTINGS_SET_DEPRECATED)                                                                       \
    X(13, POOL_QUEUE)                                                                                        \
    X(14, WINDOWS_ACCOUNT_GET)                                                                               \
    X(15, POOL_ADD)                                                                                          \
    X(16, POOL_REMOVE)                                                                                       \
    X(17, POOL_SYNC)                                                                                         \
    X(18, POOL_FORCE_ONLINE)                                                                                 \
    X(19, POOL_STATECHANGE)                                                                                  \
    X(20, JOB_SUBMIT)                                                                                        \
    X(21, SYSTEM_BACKUP_START)                                                                               \
    X(22, JOB_REMOVE)                                                                                        \
    X(23, TEMP_FOLDER_PURGE)                                                                                 \
    X(24, JOB_REMOVE_ALL)                                                                                    \
    X(25, JOB_REMOVE_DONE)                                                                                   \
    X(26, JOB_QUEUE)                                                                                         \
    X(27, JOBSLICE_QUEUE)                                                                                    \
    X(28, PROCESS_ADD)                                                                                       \
    X(29, PROCESS_REMOVE)                                                                                    \
    X(30, JOBSLICE_STATUS)                                                                                   \
    X(31, EXEC_COMMAND)                                                                                      \
    X(32, PROCESS_CLEAN)                                                                                     \
    X(33, DUMP_FILES_SEND)                                                                                   \
    X(34, PRIORITY_CHANGE)                                                                                   \
    X(35, CLOUD_SERVICE_POWER_STATE_CHANGE)                                                                  \
    X(36, JOB_STATE_CHANGE)                                                                                  \
    X(37, RESET_PROCESSING_IDLE_TIME)                                                                        \
    X(38, SET_NODE_TYPE_MASTER)                                                                              \
    X(39, EXCEPTIONS_CLEAR_ALL)                                                                              \
    X(40, JOB_VERIFY)                                                                                        \
    X(41, JSON_REQUEST)                                                                                      \
    X(42, JOB_PROCESS_VERIFY)                                                                                \
    X(43, COUNTERS)                                                                                          \
    X(44, CPU_SIMULATION_CONFIG)                                                                             \
    X(45, EXCEPTIONS)                                                                                        \
    X(46, EXCEPTIONS_CLEAR)                                                                                  \
    X(47, JOB_RESTART)                                                                                       \
    X(48, LOG_PATH_FETCH)                                                                                    \
    X(52, JOBSLICE_LOG_MASTER)                                                                               \
    X(53, JOBSLICE_LOG_MASTER_RENDER_NODE)                                                                   \
    X(55, EXCEPTION_LIST_UPDATE)                                                                             \
    X(56, NUM_SAME_PATHS_IN_JOB_QUEUE)                                                                       \
    X(57, JOB_FETCH)                                                                                         \
    X(58, WOL)                                                                                               \
    X(59, CLOUD_SERVICE_REMOVE_NODE)                                                                         \
    X(60, JOBSLICE_RESTART_BY_INDEX)                                                                         \
    X(61, POOL_QUEUE_UPDATE)                                                                                 \
    X(62, JOB_REQUEUE)                                                                                       \
    X(63, SCHEDULE_SET)                                                                                      \
    X(64, SCHEDULE_GET)                                                                                      \
    X(65, JOBSLICE_RESTART)                                                                                  \
    X(66, JOB_QUEUE_HISTORY)                                                                                 \
    X(67, WORK_QUEUE_HISTORY)                                                                                \
    X(68, JOB_QUEUE_HISTORY_CLEAR)                                                                           \
    X(69, WORK_QUEUE_HISTORY_CLEAR)                                                                          \
    X(70, LOG_TRANSACTION_TASK)                                                                              \
    X(71, REDISTRIBUTE)                                                                                      \
    X(72, LOOKUP_BY_SLICEID)                                                                                 \
    X(73, WORK_QUEUE_GET)                                                                                    \
    X(74, LOG_WORKQUEUE)                                                                                     \
    X(75, LOG_WORKQUEUE_LIVE)                                                                                \
    X(76, CHANGE_SSA_ACCOUNT_NODE)                                                                           \
    X(77, ADD_INPUT_QUEUE_GET)                                                                               \
    X(78, NODE_SHUTDOWN_WHEN_IDLE)                                                                           \
    X(79, NETWORK_WORK_QUEUE_GET)                                                                            \
    X(80, PROCESS_ABORT)                                                                                     \
    X(81, JOBSLICE_CHANGE_STATE)                                                                             \
    X(82, VIDEO_REQUEST)                                                                                     \
    X(83, GENERATE_JOB_ID)                                                                                   \
    X(84, JOB_UPDATE)                                                                                        \
    X(85, JOB_UPDATE_RESTART)                                                                                \
    X(87, CHANGE_SSA_ACCOUNT_MASTER)                                                                         \
    X(88, EVENT_REGISTER)                                                                                    \
    X(89, EVENT_GET)                                                                                         \
    X(90, STANDBY)                                                                                           \
    X(91, HIBERNATE)                                                                                         \
    X(92, VIRTUAL_CORE_SET)                                                                                  \
    X(93, REDISTRIBUTE_JOBSLICES)                                                                            \
    X(94, REGISTER_LOCAL_CONSOLE)                                                                            \
    X(95, NETWORK_MESSAGE)                                                                                   \
    X(96, FIND_PATH)                                                                                         \
    X(97, FIND_PATH_PROP)                                                                                    \
    X(99, CLEAR_SLICE_MEM_RECALL)                                                                            \
    X(100, NODE_REBOOT_WHEN_IDLE)                                                                            \
    X(101, JOB_EXCLUDE_NODE)                                                                                 \
    X(102, CONNECTION_HISTORY_CLEAR)                                                                         \
    X(103, JOB_INCLUDE_NODE)                                                                                 \
    X(104, JOBSLICE_QUEUE_NODE_STATS)                                                                        \
    X(105, LOG_DISABLE_ALL)                                                                                  \
    X(106, GET_CONNECTION_LIST)                                                                              \
    X(107, SET_NODE_TYPE)                                                                                    \
    X(108, POOL_CLEAR_ALL)                                                                                   \
    X(109, PROCESS_JOBSLICE)                                                                                 \
    X(110, PROCESS_CANCEL_BY_ID)                                                                             \
    X(111, SET_CLIENT_MODE)                                                                                  \
    X(112, TRANSACTION_REQUEUE)                                                                              \
    X(113, SLICE_SPLIT)                                                                                      \
    X(114, SLICE_MERGE)                                                                                      \
    X(115, WIN_LOGON_ACCOOUNT_SET)                                                                           \
    X(116, CLOUD_BRIDGE_BENCHMARK_DATA)                                                                      \
    X(117, MODO_START)                                                                                       \
    X(118, MODO_STOP)                                                                                        \
    X(119, FORCE_CONNECTION)                                                                                 \
    X(120, TRANSACTION_ADD)                                                                                  \
    X(126, PRODUCT_INSTALL)                                                                                  \
    X(127, ENCRYPT_BINARY)                                                                                   \
    X(128, DECRYPT_BINARY)                                                                                   \
    X(129, CONTAINER_TRACKER_GET)                                                                            \
    X(130, JOBSLICE_STATISTICS)                                                                              \
    X(131, TRANSFER_QUEUE_ADD)                                                                               \
    X(132, TRANSFER_QUEUE_GET)                                                                               \
    X(133, TRANSFER_QUEUE_COPY)                                                                              \
    X(134, TRANSFER_QUEUE_SCP)                                                                               \
    X(135, TRANSFER_QUEUE_SFTP)                                                                              \
    X(136, TRANSFER_QUEUE_FTP)                                                                               \
    X(137, CLOUD_PULL_HISTORY)                                                                               \
    X(138, FIND_FILE)                                                                                        \
    X(139, FIND_FILE_FARM)                                                                                   \
    X(140, TRANSACTION_REMOVE)                                                                               \
    X(141, TRANSACTION_UPDATE)                                                                               \
    X(142, TRANSACTION_LIST)                                                                                 \
    X(143, TRANSACTION_FETCH)                                                                                \
    X(144, TRANSACTION_CHANGE_STATE)                                                                         \
    X(145, TRANSACTION_TASK_CHANGE_STATE)                                                                    \
    X(146, POOL_MANAGER_LEASE_EDIT_SET)                                                                      \
    X(147, THREAD_STATS_LIST)                                                                                \
    X(148, JOB_REMOVE_DEPENDENCY)                                                                            \
    X(149, POWER_MANAGEMENT_SET)                                                                             \
    X(150, UPDATE_NODE_DATABASE)                                                                             \
    X(151, PRIMARY_NETIF_GET)                                                                                \
    X(152, PRIMARY_NETIF_SET)                                                                                \
    X(153, CALCULATE_WHETSTONES)                                                                             \
    X(154, FILE_CHECK_POPULATE)                                                                              \
    X(155, NODE_SHUTDOWN_REBOOT_CLEAR)                                                                       \
    X(156, DESKTOP_POPUP_MESSAGE)                                                                            \
    X(157, POOL_MANAGER_LEASE_EDIT_GET)                                                                      \
    X(158, FIND_APP_IN_REGISTRY)                                                                             \
    X(159, PARSE_MODO_SCENE_FILE)                                                                            \
    X(160, DUMP_FILES_GET)                                                                                   \
    X(161, DUMP_FILES_REMOVE)                                                                                \
    X(162, NETBENCH_START_SERVER)                                                                            \
    X(163, REMOTE_EVENT_IS_REGISTERED)                                                                       \
    X(164, REMOTE_EVENT_DISPLAY_IMAGE)                                                                       \
    X(165, REMOTE_EVENT_PLAY_VIDEO)                                                                          \
    X(166, REMOTE_EVENT_PLAY_SOUND)                                                                          \
    X(167, REMOTE_EVENT_MESSAGE)                                                                             \
    X(168, IP_STATISTICS)                                                                                    \
    X(169, NETBENCH_SERVER_DATA_RATE)                                                                        \
    X(170, DETCTION_SET_UDP_PORT)                                                                            \
    X(171, DETCTION_SET_UDP_PORT_PROP)                                                                       \
    X(172, ALIAS_NAME)                                                                                       \
    X(173, ACCESS_CHECK)                                                                                     \
    X(174, TEMPLATE_BUFFERS)                                                                                 \
    X(175, CONFIG_PATH_SET)                                                                                  \
    X(176, CLOUD_VERIFY_SLICE)                                                                               \
    X(177, CLOUD_BRIDGE_PERIODIC_SLICE)                                                                      \
    X(178, PERFORMANCE_STATS)                                                                                \
    X(179, REGISTRY_ACCESS)                                                                                  \
    X(180, USER_INTERFACE_EVENT)                                                                             \
    X(181, MASTER_CONFIG_GET)                                                                                \
    X(182, PRODUCT_INSTALL_MASTER)                                                                           \
    X(183, NUM_USER_JOBS)                                                                                    \
    X(184, JOB_PROCESS_NOW)                                                                                  \
    X(185, ENCRYPT_BASE64)                                                                                   \
    X(186, DECRYPT_BASE64)                                                                                   \
    X(187, EMAIL_MESSAGE)                                                                                    \
    X(188, POOL_ADD_DIRECT)                                                                                  \
    X(189, LOG_SETTINGS_SET)                                                                                 \
    X(190, LOG_SETTINGS_GET)                                                                                 \
    X(191, LOG_SETTINGS_RESET)                                                                               \
    X(192, POWER_MANAGEMENT_GET)                                                                             \
    X(193, GPU_CACHE_GET_LIST)                                                                               \
    X(194, RENDER_GRAPH_CLEAR)                                                                               \
    X(195, RENDER_GRAPH_GET)                                                                                 \
    X(196, CPU_USAGE_GRAPH_CLEAR)                                                                            \
    X(197, CPU_USAGE_GRAPH_GET)                                                                              \
    X(198, CLOUD_UDM_SYNC)                                                                                   \
    X(199, CALCULATE_WHETSTONES_MASTER)                                                                      \
    X(200, FETCH_EMAIL_FROM_URL)                                                                             \
    X(201, SERVER_KILL)                                                                                      \
    X(202, POOL_UPDATE)                                                                                      \
    X(203, MASTER_CONFIGURE_AS)                                                                              \
    X(204, NOTIFICATION_GET)                                                                                 \
    X(205, NOTIFICATION_ADD)                                                                                 \
    X(206, NOTIFICATION_REMOVE)                                                                              \
    X(207, NOTIFICATION_CLEAR)                                                                               \
    X(209, DISCOVERED_NODES_GET)                                                                             \
    X(210, CHANGE_APPLICATION_PROFILE)                                                                       \
    X(211, BENCHMARK_REQUEST)                                                                                \
    X(212, SYNCTHING_OPERATION)                                                                              \
    X(213, BENCHMARK_START_TEST)                                                                             \
    X(214, BENCHMARK_MASTER)                                                                                 \
    X(215, SYNCTHING_PROJECT_STATUS)                                                                         \
    X(216, ON_CONDITION_GET_EVENT_LIST)                                                                      \
    X(217, RESOURCE_MONITOR_LIST)                                                                            \
    X(218, LOGIN_USERS_GET)                                                                                  \
    X(219, RENDER_FARM_STATUS)                                                                               \
    X(220, CURRENT_CPU_SPEED)                                                                                \
    X(221, MEM_WATCH_SNAPSHOT)                                                                               \
    X(222, CONNECTION_ENABLE)                                                                                \
    X(223, CLOUD_BRIDGE_USER_CREDENTIALS)                                                                    \
    X(224, CLOUD_BRIDGE_NEXT_SLICE)                                                                          \
    X(225, CLOUD_BRIDGE_UPDATE_SLICE)                                                                        \
    X(226, RESOURCE_LIST_GET)                                                                                \
    X(227, CLOUD_BANDWIDTH_SET)                                                                              \
    X(228, FILE_STRUCTURE_CLEAN_REQUEST)                                                                     \
    X(229, USER_LOG_REQUEST)                                                                                 \
    X(230, CLOUD_ZRP_ADD_LIST)                                                                               \
    X(231, CLOUD_SIM_USER_JOB_IN_SERVER)                                                                     \
    X(232, TILE_RENDER_CONFIG_GET)                                                                           \
    X(233, CLOUD_STATUS)                                                                                     \
    X(234, CLOUD_CUI_GRAPHICS_GET)                                                                           \
    X(235, CLOUD_VIDEO_FILE_GET)                                                                             \
    X(236, CLOUD_CONNECT)                                                                                    \
    X(237, CLOUD_CLIENT_ADD)                                                                                 \
    X(238, CLOUD_CLIENT_REMOVE)                                                                              \
    X(239, CLOUD_ACCESS_STATUS_SET)                                                                          \
    X(240, CLOUD_CLIENT_LIST)                                                                                \
    X(241, CLOUD_UPDATE_SYNC_TIME)                                                                           \
    X(242, CLOUD_ZRP_ADD)                                                                                    \
    X(243, CLOUD_ZRP_REMOVE)                                                                                 \
    X(244, CLOUD_ZRP_LIST_GET)                                                                               \
    X(245, CLOUD_UDM_LIST_GET)                                                                               \
    X(246, CLOUD_ONLINE_CHECK)                                                                               \
    X(247, CLOUD_QUEUE_LIST_FOR_USER)                                                                        \
    X(248, CLOUD_RESOURCE_CREDIT_LIST)                                                                       \
    X(249, CLOUD_CLEAR_USER_ACTIVITY)                                                                        \
    X(250, CLOUD_ADD_JOB)                                                                                    \
    X(251, CLOUD_UPDATE_JOB)                                                                                 \
    X(252, CLOUD_CANCEL_JOB)                                                                                 \
    X(253, CLOUD_QUEUE_LIST_FOR_MASTER)                                                                      \
    X(254, CLOUD_PDF_RENDER_STATEMENT)                                                                       \
    X(255, CLOUD_CHANGE_JOB_STATE)                                                                           \
    X(256, CLOUD_DOWNLOAD_JOB_IMAGES)                                                                        \
    X(257, CLOUD_CANCEL_JOBS)                                                                                \
    X(258, CLOUD_PPI_LIST)                                                                                   \
    X(259, CLOUD_LEASE_LIST)                                                                                 \
    X(260, CLOUD_USER_INFORMATION)                                                                           \
    X(261, CLOUD_GET_JOB_STATISTICS)                                                                         \
    X(262, CLOUD_CLOSE_CONNECTIONS)                                                                          \
    X(263, CLOUD_RESOURCE_CREDIT_UPDATE)                                                                     \
    X(264, CLOUD_REGISTER_LEASE_REQUEST)                                                                     \
    X(265, CLOUD_LEASE_LIST_FOR_MASTER)                                                                      \
    X(266, CLOUD_LEASE_REMOVE)                                                                               \
    X(267, CLOUD_UPDATE_LEASE_REQUEST)                                                                       \
    X(268, CLOUD_SLICE_LIST_GET)                                                                             \
    X(269, CLOUD_DOWNLOAD_SLICE)                                                                             \
    X(270, CLOUD_SEARCH_HISTORY_FETCH)                                                                       \
    X(271, CLOUD_GET_STUDIO_LIST)                                                                            \
    X(272, CLOUD_GET_HISTORY_LIST)                                                                           \
    X(273, CLOUD_GET_ACTIVITY_LIST)                                                                          \
    X(274, CLOUD_CONFIG_GET)                                                                                 \
    X(275, CLOUD_CONFIG_SET)                                                                                 \
    X(276, CLOUD_USER_ACTIVITY_LIST)                                                                         \
    X(277, CLOUD_SYNC_CREATE)                                                                                \
    X(278, CLOUD_SYNC_CLONE_COMPLETE)                                                                        \
    X(279, CLOUD_SYNC_SIGNATURE)                                                                             \
    X(280, CLOUD_SYNC_PATCH)                                                                                 \
    X(281, CLOUD_SYNC_REMOVE)                                                                                \
    X(282, CLOUD_SYNC_LIST_USER)                                                                             \
    X(283, CLOUD_SYNC_LIST_MASTER)                                                                           \
    X(284, CLOUD_SEARCH_HISTORY)                                                                             \
    X(285, CLOUD_SYNC_PROFILE_FETCH)                                                                         \
    X(286, CLOUD_SYNC_START)                                                                                 \
    X(287, CLOUD_SYNC_COMPLETE)                                                                              \
    X(288, CLOUD_SYNC_ABORT)                                                                                 \
    X(289, CLOUD_JOBSLICE_LOG)                                                                               \
    X(290, CLOUD_SYNC_SIGNATURE_UPDATE)                                                                      \
    X(291, CLOUD_ACCOUNT_VERIFY)                                                                             \
    X(292, CLOUD_CLEAR_ALL_HISTORY)                                                                          \
    X(293, CLOUD_CLEAR_ALL_ACTIVITY)                                                                         \
    X(294, CLOUD_JOB_QUEUE_LIST)                                                                             \
    X(295, CLOUD_FETCH_JOB)                                                                                  \
    X(296, CLOUD_CANCEL_JOB_BY_ID)                                                                           \
    X(297, CLOUD_CHANGE_STATE)                                                                               \
    X(298, CLOUD_CHANGE_PRIORITY)                                                                            \
    X(299, CLOUD_JOB_PROFILE_REQUEST)                                                                        \
    X(300, CLOUD_RENDER_RATE_GET)                                                                            \
    X(301, CLOUD_RENDER_RATE_SET)                                                                            \
    X(302, CLOUD_DOWNLOAD_CLIENT_UPDATE)                                                                     \
    X(303, CLOUD_FTP_OPERATION)                                                                              \
    X(304, EMAIL_TEMPLATES_GET)                                                                              \
    X(305, CLOUD_USER_RENDER_ACCOUNTS)                                                                       \
    X(306, CLOUD_CHANGE_PASSWORD)                                                                            \
    X(307, CLOUD_RESET_PASSWORD)                                                                             \
    X(308, CLOUD_UDM_REQUEST)                                                                                \
    X(309, CLOUD_RESERVED_SCHEDULE)                                                                          \
    X(310, CLOUD_SPEED_TEST)                                                                                 \
    X(311, CLOUD_FTP_TEST_CONNECTION)                                                                        \
    X(312, CLOUD_FTP_USER_LIST)                                                                              \
    X(313, CLOUD_MESSAGE)                                                                                    \
    X(314, CLOUD_ARCHIVE_LIST_FOR_MASTER)                                                                    \
    X(315, CLOUD_ARCHIVE_LIST_FOR_USER)                                                                      \
    X(316, CLOUD_ARCHIVE_LIST_DELETE)                                                                        \
    X(317, CLOUD_SYNC_REMAP)                                                                                 \
    X(318, CLOUD_SYNC_COPY)                                                                                  \
    X(319, CLOUD_OPERATION_REQUEST)                                                                          \
    X(320, CLOUD_NOTIFICATION_SETTINGS_GET)                                                                  \
    X(321, CLOUD_NOTIFICATION_SETTINGS_SET)                                                                  \
    X(322, CLOUD_PROGRESSIVE_GET)                                                                            \
    X(323, TILE_RENDER_STITCH)                                                                               \
    X(324, TILE_RENDER_PREVIEW_GET)                                                                          \
    X(325, EVENT_LIST_GET)                                                                                   \
    X(326, MASTER_ADVANCED_GET)                                                                              \
    X(327, MASTER_ADVANCED_SET)                                                                              \
    X(328, ON_CONDITION_GET_LIST)                                                                            \
    X(329, ON_CONDITION_ADD)                                                                                 \
    X(330, ON_CONDITION_REMOVE)                                                                              \
    X(331, GPU_GET_LIST)                                                                                     \
    X(332, GPU_CHANGE_STATE)                                                                                 \
    X(333, POOL_MANAGER_GET_LIST)                                                                            \
    X(334, POOL_MANAGER_ADD)                                                                                 \
    X(335, POOL_MANAGER_REMOVE)                                                                              \
    X(336, CLOUD_RESET_DOWNLOAD_READY)                                                                       \
    X(337, CLOUD_UDM_FILE_UPLOAD)                                                                            \
    X(338, CLOUD_UDM_FILE_DOWNLOAD)                                                                          \
    X(339, CLOUD_EMAL_RENDER_REPORT)                                                                         \
    X(340, CLOUD_HTML_RENDER_REPORT)                                                                         \
    X(341, CLOUD_CUI_PLUGIN_INFO)                                                                            \
    X(342, CLOUD_SET_USER_PLUGINS)                                                                           \
    X(343, SET_NODE_STATUS_NOTE)                                                                             \
    X(344, CREATE_OPENSSL_PEM_FILE)                                                                          \
    X(345, CLOUD_EMAIL_SEND)                                                                                 \
    X(346, CLOUD_HEARTBEAT)                                                                                  \
    X(347, CLOUD_IO_CACHE_SETTINGS_GET)                                                                      \
    X(348, CLOUD_IO_CACHE_SETTINGS_SET)                                                                      \
    X(349, CLOUD_IO_CACHE_REQUEST)                                                                           \
    X(350, CLOUD_IO_CACHE_QUEUE_LIST_GET)                                                                    \
    X(351, CLOUD_IO_CACHE_NODE_LIST_GET)                                                                     \
    X(352, CLOUD_IO_CACHE_CLEAR)                                                                             \
    X(353, CLOUD_DISCONNECT)                                                                                 \
    X(354, CLOUD_RESET_PASSWORD_CUI)                                                                         \
    X(355, CLOUD_SYNC_CLEAN_PROFILE)                                                                         \
    X(356, CLOUD_SYNC_UPDATE)                                                                                \
    X(357, CLOUD_SYNC_SET_BASE_PATH)                                                                         \
    X(358, CLOUD_EXPORT_IMAGES_TO_FTP)                                                                       \
    X(359, CLOUD_EXPORT_ARCHIVE_TO_DIR)                                                                      \
    X(360, CLOUD_DOWNLOAD_STATUS)                                                                            \
    X(361, CLOUD_SYNC_MKDIR)                                                                                 \
    X(362, CLOUD_RENDER_ORDER)                                                                               \
    X(363, CLOUD_ARCHIVE_NAMES_FOR_USER)                                                                     \
    X(364, SET_COMMENT_NODE)                                                                                 \
    X(365, SQL_UPDATE_TABLE)                                                                                 \
    X(366, LEASE_UPDATE_RENDER_QUEUE)                                                                        \
    X(368, SCRIPT_MANAGER_GET_LIST)                                                                          \
    X(369, SCRIPT_MANAGER_ADD_PROFILE)                                                                       \
    X(370, SCRIPT_MANAGER_REMOVE_PROFILE)                                                                    \
    X(371, MACRO_LIST)                                                                                       \
    X(372, SCRIPT_MANAGER_EXECUTE_NOW)                                                                       \
    X(373, SCRIPT_MANAGER_EXECUTE_REMOTE)                                                                    \
    X(374, CLOUD_SYNC_REV_FILE_LIST)                                                                         \
    X(375, CLOUD_FILE_CATALYST_CONFIG_GET)                                                                   \
    X(376, CLOUD_FILE_CATALYST_CONFIG_SET)                                                                   \
    X(377, CLOUD_FILE_CATALYST_TEMPLATE_ADD)                                                                 \
    X(378, CLOUD_FILE_CATALYST_TEMPLATE_DEL)                                                                 \
    X(379, CLOUD_FILE_CATALYST_TEMPLATE_LIST)                                                                \
    X(380, CLOUD_FILE_CATALYST_PROFILE_ADD)                                                                  \
    X(381, CLOUD_FILE_CATALYST_PROFILE_DEL)                                                                  \
    X(382, CLOUD_FILE_CATALYST_PROFILE_LIST)                                                                 \
    X(383, CLOUD_FILE_CATALYST_ACTIVITY_LIST)                                                                \
    X(384, CLOUD_FILE_CATALYST_ACTIVITY_USER_LIST)                                                           \
    X(385, CLOUD_FILE_CATALYST_ACTIVITY_CLEAR)                                                               \
    X(386, CLOUD_FILE_CATALYST_ACTIVITY_USER_CLEAR)                                                          \
    X(387, CLOUD_FILE_CATALYST_STATS_GET)                                                                    \
    X(388, CLOUD_FILE_CATALYST_BANDWIDTH)                                                                    \
    X(389, CLOUD_WATCH_DOG_PROCESS_CHECK)                                                                    \
    X(390, CLOUD_CLIENT_APP_PROFILE_UPDATE)                                                                  \
    X(391, META_LOG_GET_LIST)                                                                                \
    X(392, META_LOG_ADD)                                                                                     \
    X(393, META_LOG_REMOVE)                                                                                  \
    X(394, CLOUD_HISTORY_SLICE_LIST)                                                                         \
    X(395, SQL_STATUS)                                                                                       \
    X(396, CLOUD_STATUS_REPORT)                                                                              \
    X(397, LOCAL_LOGIN_INFO)                                                                                 \
    X(398, LOCAL_USER_LOGIN)                                                                                 \
    X(399, SET_COMMENT_JOB)                                                                                  \
    X(400, RENDER_EXCEPTION_GET_LIST)                                                                        \
    X(401, RENDER_EXCEPTION_ADD)                                                                             \
    X(402, RENDER_EXCEPTION_REMOVE)                                                                          \
    X(403, FARM_CHECK_MASTER)                                                                                \
    X(404, FARM_CHECK_NODE)                                                                                  \
    X(405, UDM_FETCH_BY_UID)                                                                                 \
    X(406, CLOUD_SERVICE_GET_LIST)                                                                           \
    X(407, CLOUD_SERVICE_ADD)                                                                                \
    X(408, CLOUD_SERVICE_REMOVE)                                                                             \
    X(409, CLOUD_BRIDGE_GET_LIST)                                                                            \
    X(410, CLOUD_BRIDGE_ADD)                                                                                 \
    X(411, CLOUD_BRIDGE_REMOVE)                                                                              \
    X(412, CLOUD_BRIDGE_USER_INFO)                                                                           \
    X(413, CLOUD_BRIDGE_MANUAL)                                                                              \
    X(414, BRIDGE_GET_JOB_QUEUE)                                                                             \
    X(415, BRIDGE_GET_CPU_LIST)                                                                              \
    X(416, BRIDGE_GET_GPU_LIST)                                                                              \
    X(417, CLOUD_BRIDGE_GET_JOB_QUEUE)                                                                       \
    X(418, CLOUD_BRIDGE_GET_CPU_LIST)                                                                        \
    X(419, CLOUD_BRIDGE_GET_GPU_LIST)                                                                        \
    X(420, CLOUD_BRIDGE_GET_SLICE_LIST)                                                                      \
    X(421, RENDER_PLUGINS_GET_LIST)                                                                          \
    X(422, RENDER_PLUGINS_ADD)                                                                               \
    X(423, RENDER_PLUGINS_REMOVE)                                                                            \
    X(424, RENDER_PLUGINS_GET_TEMPLATE)                                                                      \
    X(425, BRIDGE_GET_PROFILE)                                                                               \
    X(426, CLOUD_PREVIEW_IMAGE_SMALL_GET)                                                                    \
    X(427, CLOUD_LEASE_MODIFY)                                                                               \
    X(428, CLOUD_BRIDGE_SERVER_CANCEL)                                                                       \
    X(429, CREDIT_USAGE_GET)                                                                                 \
    X(430, CLOUD_BRIDGE_GET_SLICE_STATUS)                                                                    \
    X(431, CLOUD_BRIDGE_GET_CLIENT_EVENT_LIST)                                                               \
    X(432, CLOUD_BRIDGE_GET_SERVER_EVENT_LIST)                                                               \
    X(433, CLOUD_BRIDGE_GET_SERVER_EVENT_LIST_2)                                                             \
    X(434, NODE_POWER_STATE_CHANGE)                                                                          \
    X(435, CLOUD_CLIENT_GET)                                                                                 \
    X(436, FILEZILLA_SERVER_CONFIG_GET)                                                                      \
    X(437, FILEZILLA_SERVER_CONFIG_UPDATE)                                                                   \
    X(438, GPU_SIMULATION_CONFIG)                                                                            \
    X(439, CLOUD_BRIDGE_SERVER_RESET)                                                                        \
    X(440, FILEZILLA_SERVER_CONFIG_VERIFY)                                                                   \
    X(441, CLOUD_BRIDGE_CLIENT_JOB_EXISTS)                                                                   \
    X(442, CLOUD_RESTART_CONNECTIONS)                                                                        \
    X(443, FILEZILLA_SERVER_USER_LIST)                                                                       \
    X(444, FILEZILLA_SERVER_USER_DELETE)                                                                     \
    X(445, BRIDGE_CANCEL_BY_JOBID)                                                                           \
    X(446, BRIDGE_CHANGE_STATE_BY_JOBID)                                                                     \
    X(447, ON_CONDITION_CLEAR_EVENT_LIST)                                                                    \
    X(448, CREDIT_USAGE_CREATE_REPORT)                                                                       \
    X(449, CREATE_CRASH_DUMP)                                                                                \
    X(450, RENDER_QUEUE_MANAGER_GET)                                                                         \
    X(451, RENDER_QUEUE_MANAGER_UPDATE)                                                                      \
    X(452, BRIDGE_REPORT_PARENT)                                                                             \
    X(453, BRIDGE_REPORT_CHILD)                                                                              \
    X(454, BRIDGE_UPDATE_SLICE_STATE)                                                                        \
    X(455, DEMO_ACCOUNT_GET)                                                                                 \
    X(456, BRIDGE_IGNORE_LIST_CLEAR)                                                                         \
    X(457, CLOUD_CUI_PLUGIN_FOLDER)                                                                          \
    X(458, WIPE_JOB_DATABASE)                                                                                \
    X(459, CLOUD_SMART_SYNC)                                                                                 \
    X(460, CLOUD_SMART_SYNC_LIST)                                                                            \
    X(461, CLOUD_SMART_SYNC_REMOVE)                                                                          \
    X(462, CLOUD_BRIDGE_RC_PROFILE_MASTER)                                                                   \
    X(463, CLOUD_BRIDGE_RC_PROFILE_SERVER)                                                                   \
    X(464, SYNTHING_REMOVE_FOLDERS)                                                                          \
    X(465, SYNTHING_REMOVE_DEVICEID)                                                                         \
    X(466, CLOUD_BRIDGE_PREVIEW_IMAGES)                                                                      \
    X(467, FILEZILLA_SERVER_CREATE_USER)                                                                     \
    X(468, RENDER_FARM_LOGO_GET)                                                                             \
    X(469, STUDIO_PATH_GET)                                                                                  \
    X(470, ASPERA_GET_LIST)                                                                                  \
    X(471, ASPERA_ADD_STUDIO)                                                                                \
    X(472, ASPERA_REMOVE_STUDIO)                                                                             \
    X(473, ASPERA_CONNECT_TEST)                                                                              \
    X(474, CLOUD_CLEAR_EXCLUSION_LIST)                                                                       \
    X(475, BRIDGE_UPDATE_EXCLUSION_LIST)                                                                     \
    X(476, CLIENT_PATH)                                                                                      \
    X(477, ROOT_PROJECT_REQUEST)                                                                             \
    X(478, CREDENTIALS_GET)                                                                                  \
    X(479, HASH_TABLES_GET)                                                                                  \
    X(480, CLOUD_SIM_ACCOUNT_CREATE)                                                                         \
    X(481, CLOUD_SIM_STUDIO_ACCOUNT_GET)                                                                     \
    X(482, CLOUD_SIM_ACCOUNT_CLEAR)                                                                          \
    X(483, BRIDGE_RESTART_DOWNLOAD)                                                                          \
    X(484, CLOUD_SIM_STUDIO_USER_GET)                                                                        \
    X(485, CLOUD_SERVICE_NODE_LIST_GET)                                                                      \
    X(486, CLOUD_SERVICE_INFO)                                                                               \
    X(487, CLOUD_SERVICE_REQUEST)                                                                            \
    X(488, CLIENT_RENDER_FARM_GET_LIST)                                                                      \
    X(489, CLIENT_RENDER_FARM_CREATE_POOL)                                                                   \
    X(490, BRIDGE_GET_POOL_LIST)                                                                             \
    X(491, BRIDGE_CREATE_VM_POOL)                                                                            \
    X(492, CLOUD_CHARGES_GET)                                                                                \
    X(493, HISTORY_CHARGES_GET)                                                                              \
    X(494, JOB_QUEUE_REQUEST)                                                                                \
    X(495, JOB_SLICE_QUEUE_REQUEST)                                                                          \
    X(496, CLOUD_BRIDGE_SLICE_QUEUE_REQUEST)                                                                 \
    X(497, CLOUD_HISTORY_SEARCH_REQUEST)                                                                     \
    X(498, BRIDGE_HISTORY_PARENT_QID)                                                                        \
    X(500, CLOUD_BRANDING_IMAGES_GET)                                                                        \
    X(501, CLOUD_BRANDING_IMAGES_SET)                                                                        \
    X(502, PROCESS_IDLE_LIST)                                                                                \
    X(503, PROCESS_IDLE_UPDATE)                                                                              \
    X(504, PROCESS_IDLE_REMOVE)                                                                              \
    X(505, PROCESS_IDLE_APPLY)                                                                               \
    X(507, PROCESS_KILL)                                                                                     \
    X(508, RENDER_PLUGINS_CLASS_LIST)                                                                        \
    X(509, CLOUD_LEASE_GET)                                                                                  \
    X(510, CLOUD_BRIDGE_SLICE_RESTART)                                                                       \
    X(511, CLOUD_VANTOREL_PLUGIN_INFO)                                                                       \
    X(512, CLOUD_CONFIG_VANTOREL_GET)                                                                        \
    X(513, BRIDGE_BANDWIDTH_TEST)                                                                            \
    X(514, CLOUD_BRIDGE_GET_AVG_SLICE_TIME)                                                                  \
    X(515, BRIDGE_OPERATION_REQUEST)                                                                         \
    X(516, CLOUD_RECENT_PREVIEW_IMAGE_LIST)                                                                  \
    X(517, CLOUD_VANTOREL_PLUGIN_UPDATE)                                                                     \
    X(518, CLOUD_VANTOREL_PLUGIN_GET)                                                                        \
    X(519, RENDER_PROCESS_PRIORITY_SET)                                                                      \
    X(520, CLOUD_JOB_EVENT_MESSAGE)                                                                          \
    X(521, CLOUD_CLIENT_NAME_LIST)                                                                           \
    X(522, LIST_TRACKER_GET)                                                                                 \
    X(523, CLOUD_HISTORY_REQUEUE_REQUEST)                                                                    \
    X(524, CLOUD_JOB_RESET)                                                                                  \
    X(525, CLOUD_CONTAINER_GET)                                                                              \
    X(526, OPEN_RENDER_MSG_REQUEST)                                                                          \
    X(527, OPEN_RENDER_FILE_PUSH)                                                                            \
    X(528, OPEN_RENDER_FILE_PULL)                                                                            \
    X(529, OPEN_RENDER_SESSION_LIST)                                                                         \
    X(530, SLICE_PROTOCOL_SET)                                                                               \
    X(531, SLICE_PULL)                                                                                       \
    X(532, OPEN_RENDER_BENCHMARK_LIST)                                                                       \
    X(533, SQL_TABLE_SETTINGS_GET)                                                                           \
    X(534, SQL_TABLE_SETTINGS_SET)                                                                           \
    X(535, SQL_SRC_TRACK_LIST)                                                                               \
    X(536, SQL_COLUMN_UPDATE_LIST)                                                                           \
    X(537, QUEUE_POSITION_LIST)                                                                              \
    X(538, RENDER_FARM_STATUS_02)                                                                            \
    X(539, SSE_INIT)                                                                                         \
    X(540, SSE_INIT_ACK)                                                                                     \
    X(541, OPEN_RENDER_SSE_TASK)                                                                             \
    X(542, CLOUD_LOGOUT_CONNECTIONS)                                                                         \
    X(543, LOCALE_REQUEST)                                                                                   \
    X(544, TABLE_ITEM_GET)                                                                                   \
    X(545, FILE_TRANSFER_UPLOAD)                                                                             \
    X(546, FILE_TRANSFER_DOWNLOAD)                                                                           \
    X(547, CLOUD_LOCALE_CODEPAGE_GET)                                                                        \
    X(548, SQL_SCHEMA_GET)                                                                                   \
    X(549, SERVER_CHECK_PATH)                                                                                \
    X(550, USER_NODE_LOCK)                                                                                   \
    X(551, MASTER_USER_NODE_UNLOCK)                                                                          \
    X(552, CLOUD_SUBMIT_TEST_JOB)                                                                            \
    X(553, CLOUD_UDM_SYNC_SERVER_CHECK)                                                                      \
    X(554, CLOUD_UDM_SYNC_STUDIO_LIST)                                                                       \
    X(555, CLOUD_USER_EMAIL_NOTIFY_UPDATE)                                                                   \
    X(556, ASIO_CONNECT)                                                                                     \
    X(557, ASIO_BENCHMARK)                                                                                   \
    X(558, ASIO_USER_STATS)                                                                                  \
    X(559, ASIO_SERVER_STATS)                                                                                \
    X(560, ASIO_CLIENT_TRANSFER_REQUEST)                                                                     \
    X(561, ASIO_SYNC_CHECK)                                                                                  \
    X(562, ASIO_SYNC_UPDATE)                                                                                 \
    X(563, ASIO_SYNC_SET_STATE)                                                                              \
    X(564, ASIO_CLOUD_JOB_ACTION)                                                                            \
    X(565, ASIO_SERVER_PING)                                                                                 \
    X(566, ASIO_SERVER_DOWNLOAD_DIRECTORY)                                                                   \
    X(567, ASIO_SLICE_DOWNLOAD_COMPLETE)                                                                     \
    X(568, ASIO_JOB_DOWNLOAD_COMPLETE)                                                                       \
    X(569, ASIO_TRANSFER_SERVER_CONNECT)                                                                     \
    X(570, ASIO_TRANSFER_SERVER_LIST)                                                                        \
    X(571, ASIO_TRANSFER_SERVER_ACTION)                                                                      \
    X(572, ASIO_TRANSFER_SERVER_STATS)                                                                       \
    X(573, CLOUD_UDM_SYNC_SERVER_JOB_STATS)                                                                  \
    X(574, CLOUD_LEASE_POOL_UPDATE)                                                                          \
    X(575, SYNC_UNPACK_FILE)                                                                                 \
    X(576, CLOUD_UDM_SYNC_DOWNLOAD_FILE)                                                                     \
    X(577, WEB_SERVER_NOTIFY_ECHO)                                                                           \
    X(578, JOBSLICE_HOLD_RELEASE)                                                                            \
    X(579, CLOUD_CHANGE_JOB_POOL)                                                                            \
    X(580, CLOUD_DOWNLOAD_FILE)                                                                              \
    X(581, CLOUD_UDM_SYNC_UPLOAD_FILE)                                                                       \
    X(582, CLOUD_ANALYSIS_OPERATION)                                                                         \
    X(583, CLOUD_ANALYSIS_QUEUE)                                                                             \
    X(584, CLOUD_ANALYSIS_ON_NODE)                                                                           \
    X(585, CLOUD_IPMPI_OPERATION)                                                                            \
    X(586, SSE_JSON_MESSAGE)                                                                                 \
    X(587, SSE_CONTAINER_MESSAGE)                                                                            \
    X(588, BENCHMARK_SET_SCORES)                                                                             \
    X(589, CLOUD_CAS_INGEST_DIR)                                                                             \
    X(590, CLOUD_CAS_UPLOAD_OPERATION)                                                                       \
    X(591, WEB_SERVER_NOTIFY_OPERATION)                                                                      \
    X(592, SYSTEM_MACRO_LIST)                                                                                \
    X(593, CLOUD_APP_PLUGIN_SCRIPTS)

enum KORVALIN_MSG_TYPE : uint32_t {
// The ## operator joins the prefix to the name of a row, so X(346, CLOUD_HEARTBEAT) becomes
// KORVALIN_MSG_TYPE_CLOUD_HEARTBEAT = 346. Each constant gets its number explicitly, so gaps in
// the list, such as 121 to 125, stay gaps and the order of the rows does not decide a value. A
// name used in two rows would fail to compile here, while a number used twice would pass here and
// be caught by the switch in krvMsgTypeName. Operands of ## are not macro-expanded first, so a
// macro that shares a row's name does not change the constant.
#define KRV_MSG_TYPE_CONSTANT(number, name) KORVALIN_MSG_TYPE_##name = number,
    // One list feeds both this enum and the names in krvMsgTypeName, which keeps them in step: a
    // new row is enough for both. The comma that the last row, 593, leaves behind is allowed in an
    // enum. Renumbering a row changes the number that travels in the message header, so a new type
    // takes a number of its own and leaves the others where they are. The helper macro is
    // undefined straight afterwards, so it does not leak into the files that include this header.
    KORVALIN_MSG_TYPE_LIST(KRV_MSG_TYPE_CONSTANT)
#undef KRV_MSG_TYPE_CONSTANT
};

// The full constant name of a message type ("KORVALIN_MSG_TYPE_CLOUD_HEARTBEAT"
// for 346); "???" for a number without a name.
const char *krvMsgTypeName(uint32_t type);

// Enum-to-text tables: each takes a value and returns a static text; a value
// outside its table gives the default text noted.
const char *krvNotifyTypeText(int value);         // kinds of CLOUD_NOTIFICATION; "??"
const char *krvAlertLevelText(int value);         // level of a CLOUD_EVENT; "??"
const char *krvEventCategoryText(int value);      // category of a CLOUD_EVENT; "??"
const char *krvHashTypeName(int value);           // transfer-tool hash algorithms; "??"
const char *krvCipherTypeName(int value);         // transfer-tool ciphers; "??"
// The numbers are not a ranking: 0 is "fixed", 1 "high", 2 "fair" and 3 "low". Comparing two modes
// with < therefore does not find the more urgent one. The table has no "none" entry, unlike those
// for hashes and ciphers, so a field left at zero reads as "fixed" and cannot be told from a mode
// set on purpose.
const char *krvPriorityModeName(int value);       // transfer-tool priority modes; "??"
// Status numbers start at 1, so a record whose status was left at zero reads "?" and not "ONLINE".
// 1 is "ONLINE", 2 and 3 are the two busy states, "FARM BUSY PREVENT" and "FARM BUSY ALLOW", 4 and
// 5 are upgrade and maintenance, and 6 is "OFFLINE OTHER". A test for a non-zero status would
// count 4 to 6 as online too; 1 is the single value with that text.
const char *krvFarmStatusText(int value);         // farm service status; "?"
// The encrypted form of an FTP method has its own number right after the plain one: 2 and 3
// upload, 4 and 5 download. Value 0 is a real method, "On Job Completion", so zero cannot stand
// for a method that was not set; the one that reads "No Download" is 8. The 10 that
// krvDeliveryMethodFromKey returns for a refused key word comes out as "?" here.
const char *krvDeliveryMethodText(int value);     // delivery method, display text; "?"
// Uses the same numbers as krvDeliveryMethodText. For eight of the ten methods the way there and
// back returns the number: 4 gives "ftpDownload", and krvDeliveryMethodFromKey turns that into 4
// again. Methods 3 and 5 do not survive it: 3 gives "ftpUploadEncrypt", which comes back as 10.
// Code that stores a method as its key word and reads it back this way loses those two. The word
// "none" belongs to method 8, not to 0.
const char *krvDeliveryMethodKey(int value);      // delivery method, key word; "?"
// State of a slice on its way to the client, 0 to 9. There are two error states: 3, "Error", sits
// before the download steps, and 8, "Download error ...", sits among them. The numbers are
// therefore no plain measure of progress: 8 is greater than 7, "Downloading ...", without being
// further on, and a test for a finished download needs exactly 9. The numbers also differ from
// krvJobStateText: 1 is "Queued" here and "Error" there.
const char *krvSliceDownloadStateText(int value); // "?"
// Follows a job from "Preparing ...", 0, through upload and the render queue, 9, to the download
// of images and video and "Finished", 19. Of these twenty states four have KRV_JOB_STATE
// constants. State 10 is an error in the middle of the range, so a larger number does not prove
// that the job went well. Job states of krvJobStateText are another set: 7 is "Completed" there
// and "Decompression queue ..." here.
const char *krvJobProgressText(int value);        // job submission progress; "?"
const char *krvLeaseTypeText(int value);          // "???"
// Covers 0 to 9. 0, "NATIVE_OPENSSL", is a real protocol, so a zero field cannot be read as no
// protocol chosen. Some texts contain others: "CURL_FTP" is 5 and "FTP" is 6, "SYNC" is 8 and
// "SYNCTHING" is 9. Compare the numbers or the whole text; a search for "SYNC" at the start of the
// name would match both 8 and 9.
const char *krvTransferProtocolName(int value);   // "?"
// The 21 states cover a whole round trip: 0 to 6 up from the client, 7 to 12 the work on the
// server, 13 to 18 back to the client. Then come 19, "ERROR", and 20, "COMPLETE", so state >= 19
// takes in both outcomes and success needs exactly 20. "UPLOAD COMPLETE", 6, and "DOWNLOAD
// COMPLETE", 15, are stages in between: decompressing on the server, or decrypting on the client,
// is numbered after them.
const char *krvTransferStateName(int value);      // state of a UDM_TRANSFER; "?"
const char *krvTransferDenyReasonName(int value); // why a server refuses a transfer; "??"
// Names the operations of a sync request, the UDM_SYNC_OP constants 0 to 14. The UDM_OP constants
// are a different set with overlapping numbers, and since the parameter is a plain int the
// compiler accepts them too: UDM_OP_STATE, 4, would come out as "DOWNLOAD_DIR". Pass only the
// operation of a message 198. The text comes without the prefix of the constant, so 10 gives
// "CHECK_LIST".
const char *krvUdmOperationName(int value);       // transfer-engine operations; "?"
// Job progress states (a CLOUD_JOB's state; krvJobProgressText gives their
// texts). Jobs in the render queue state or later are followed by their slices.
enum : uint32_t {
    // The lowest named state, with the text "Uploading  ..."; 0, "Preparing ...", has a text but
    // no constant. State 6, "Uploading project ...", is a second upload step, so a test for this
    // constant alone misses jobs that are in that step. The constants are unsigned while
    // krvJobProgressText takes an int; the conversion does no harm to numbers this small.
    KRV_JOB_STATE_UPLOADING = 1,
    // The text is "Syncing project folder ...". The state lies below KRV_JOB_STATE_RENDER_QUEUE,
    // so the slices of the job do not follow it yet. The next constant is 9: the steps between, 3
    // to 8, which compress, upload and decompress the project, exist here only as texts. A switch
    // over the four constants therefore needs a default that copes with them.
    KRV_JOB_STATE_SYNCING = 2,
    // The boundary for slices: 9 passes a test of the form state >= KRV_JOB_STATE_RENDER_QUEUE,
    // while 8, "Decompressing ...", does not. The type of the enum is unsigned, so a signed state
    // is converted before it is compared with this constant: -1 becomes 4294967295 and passes. A
    // state held in an int needs a check for negative values ahead of this test.
    KRV_JOB_STATE_RENDER_QUEUE = 9,
    // Lies above KRV_JOB_STATE_RENDER_QUEUE, so a test for the render queue or later takes in
    // these jobs too, and their slices follow them as well. The states go on after it with 11,
    // "Ready for download", so an error cannot be found at the top of the range; it takes a test
    // for exactly 10. This 10 has nothing to do with the 10 that krvDeliveryMethodFromKey returns
    // for a refused key word.
    KRV_JOB_STATE_RENDER_QUEUE_ERROR = 10,
};
// The operations a message 308 carries in field 0x10008 of its transfer record.
enum : uint32_t {
    // The set starts at 1, so an operation field left at zero matches none of these constants; in
    // the sync set below, 0 is UDM_SYNC_OP_INIT. Message 308 is CLOUD_UDM_REQUEST in the list of
    // types. These operations have no text table of their own, and krvUdmOperationName belongs to
    // the sync set: it would call this one "UPLOAD_LIST".
    UDM_OP_REGISTER = 1,
    // The same number as UDM_SYNC_OP_UPLOAD. The message type decides which set an operation
    // belongs to, 308 for this one and 198 for the sync set, so code that handles both has to look
    // at the type first and at the operation second. The number after this one, 3, has no constant
    // in this set.
    UDM_OP_SLOT = 2,
    // The explicit number matters here: without it the compiler would count on from 2 and give 3.
    // This 4 is an operation and should not be mixed up with a transfer state, where
    // krvTransferStateName reads 4 as "UPLOAD READY".
    UDM_OP_STATE = 4,
    // In a message 308 the number 5 is this operation, in a message 198 it is
    // UDM_SYNC_OP_DOWNLOAD_FILE. The constants of both enums convert to integers silently, so
    // comparing an operation field with a constant of the wrong set compiles without complaint and
    // simply matches a different operation.
    UDM_OP_TICKLE = 5,
    // This set has two constants for breaking something off, this one and UDM_OP_TOOL_ABORT, 14,
    // and a handler written for one does not cover the other. In the sync set 6 is
    // UDM_SYNC_OP_REMOVE_LIST, so the number sent under the wrong message type would no longer be
    // a cancel but an operation on a list of removals.
    UDM_OP_CANCEL = 6,
    // The one name that both sets share, with different numbers: UDM_OP_CHECK_LIST is 8 and
    // UDM_SYNC_OP_CHECK_LIST is 10. In the sync set 8 is UDM_SYNC_OP_COMPLETE, so this constant in
    // a message 198 would stand for completion instead of a check. The neighbours 7, 9 and 10 have
    // no constant in this set.
    UDM_OP_CHECK_LIST = 8,
    // The sync set uses 11 as well, for UDM_SYNC_OP_UPLOAD_FILE, a number that is counted there
    // but not sent. Here it is an ordinary operation that travels in a message 308. The rule below
    // that 7, 11, 12 and 13 are never sent holds for message 198 alone and must not be used to
    // filter these operations.
    UDM_OP_PROGRESS = 11,
    // The first of four tool operations in a row, 12 to 15. A test for the group can use the range
    // from this constant to UDM_OP_TOOL_FALLBACK, but only as long as no other operation is put
    // between them; UDM_OP_PROJECT_STATUS, 16, is just outside it.
    UDM_OP_TOOL_START = 12,
    // Has a number apart from UDM_OP_TOOL_ABORT, 14, so the operation field alone tells the two
    // endings from each other. In the sync set 13 is UDM_SYNC_OP_UPLOAD_NONE, which is not sent,
    // so a 13 found in a message 198 should not be handled as this operation arriving by another
    // route.
    UDM_OP_TOOL_DONE = 13,
    // Shares 14 with UDM_SYNC_OP_UPLOAD_PACK_FILE, which is not among the sync numbers that are
    // never sent. A mix-up of the two sets is hard to see here, because the number is in use in
    // both messages, and krvUdmOperationName(14) returns "UPLOAD_PACK_FILE" with no sign that the
    // operation came from the other set.
    UDM_OP_TOOL_ABORT = 14,
    // The first number of this set beyond the sync set, which ends at 14. krvUdmOperationName
    // gives "?" for it, whereas for the lower operations it gives a sync name that looks plausible
    // and does not fit. Texts that make sense up to 14 and turn into "?" at 15 and 16 are a sign
    // that the wrong table is being used.
    UDM_OP_TOOL_FALLBACK = 15,
    // The highest operation of the set, whose numbers are 1, 2, 4 to 6, 8 and 11 to 16. Since 3,
    // 7, 9 and 10 have no constant, operation <= 16 does not tell whether a number is known; that
    // takes a switch with a default. The number is decimal, 0x10 in hexadecimal, and is the value
    // held in field 0x10008, not part of the field's number.
    UDM_OP_PROJECT_STATUS = 16,
};
// The operations of a sync request (message 198, field 0x10001), named by
// krvUdmOperationName; 7, 11, 12 and 13 are never sent (11 and 13 count failed
// chunk sends and "no uploads" warnings in a session's statistics).
enum : uint32_t {
    // Zero is a real operation here, so a request whose operation field was left at zero reads as
    // an INIT and cannot be told from one made on purpose. A sender has to set the field
    // deliberately in each request, and a receiver cannot use zero as a mark for a missing
    // operation. krvUdmOperationName gives "INIT" for it, not "?".
    UDM_SYNC_OP_INIT = 0,
    // The list and the upload itself are separate operations, 1 and 2. The text "UPLOAD_LIST"
    // belongs to this constant only because it is the second entry in the table of
    // krvUdmOperationName. Nothing in the build compares the enum with that table, so whoever
    // changes one of them has to check the other by hand.
    UDM_SYNC_OP_UPLOAD_LIST = 1,
    // Six names in this set begin with UPLOAD: 1, 2 and 11 to 14. They do not lie together, since
    // 3 to 10 are other operations, so uploads cannot be picked out with a single range test. Nor
    // does the prefix of the name help to find what may arrive in a message: of the six, 11, 12
    // and 13 are never sent, which leaves 1, 2 and 14.
    UDM_SYNC_OP_UPLOAD = 2,
    // The three download operations are 3, 4 and 5 in a row, so unlike the uploads they can be
    // tested as a range that starts at this constant. The number 3 has no constant in the set of
    // message 308, so this is one of the few sync operations that cannot be mistaken for one of
    // those.
    UDM_SYNC_OP_DOWNLOAD_LIST = 3,
    // A directory and a single file have separate operations, 4 and 5, so the operation itself
    // says which of the two a request means. Without the message type the number is ambiguous: in
    // a message 308 a 4 is UDM_OP_STATE.
    UDM_SYNC_OP_DOWNLOAD_DIR = 4,
    // The end of the download range. The next number, 6, is UDM_SYNC_OP_REMOVE_LIST, so a range
    // test that runs one too far would treat a removal as a download; the upper bound is <=
    // UDM_SYNC_OP_DOWNLOAD_FILE. The similar name UDM_SYNC_OP_UPLOAD_FILE is not its mirror image
    // in a message, as 11 is never sent.
    UDM_SYNC_OP_DOWNLOAD_FILE = 5,
    // One of five operations whose names end in LIST: 1, 3, 6, 9 and 10. They are scattered over
    // the set, so each needs a case of its own and no range covers them. A handler that takes the
    // lists together should still keep this one apart from UDM_SYNC_OP_CHECK_LIST, since confusing
    // 6 with 10 would swap a removal for a check.
    UDM_SYNC_OP_REMOVE_LIST = 6,
    // Keeps its number and its text although it is not sent. Taking "CLEANUP" out of the table of
    // krvUdmOperationName would move "COMPLETE" from 8 to 7 and shift each name behind it by one,
    // so the entry has to stay as a place holder even where no code uses the constant.
    UDM_SYNC_OP_CLEANUP = 7,
    // Not the highest number of the set: 9, 10 and 14 are operations that can be sent too, so a
    // test of the form operation >= UDM_SYNC_OP_COMPLETE does not mean that a sync is over. It
    // takes a test for exactly 8. The word also occurs in krvTransferStateName, where "COMPLETE"
    // is state 20; the operation and the state are different numbers.
    UDM_SYNC_OP_COMPLETE = 8,
    // Numbered after UDM_SYNC_OP_COMPLETE, which shows that the numbers do not give the order in
    // which operations run. Code must not sort requests by operation or take a smaller number for
    // an earlier step. 9 has no constant in the set of message 308.
    UDM_SYNC_OP_RENAME_LIST = 9,
    // The last number before the three unsent ones, 11 to 13; the next that can travel in a
    // message 198 is 14. Of the fifteen names in the set, leaving out 7, 11, 12 and 13, eleven
    // remain: 0 to 6, 8 to 10 and 14. A check for an acceptable operation has to spell out these
    // ranges, since operation <= 14 lets the unsent numbers through.
    UDM_SYNC_OP_CHECK_LIST = 10,
    // In a session's statistics the count kept under 11 is a number of failed chunk sends.
    // krvUdmOperationName still gives "UPLOAD_FILE" for it, so a report that labels the counts
    // with that function would make the failures look like uploaded files. Whoever prints the
    // statistics has to give this number a label of its own.
    UDM_SYNC_OP_UPLOAD_FILE = 11,
    // Not sent, and not named as one of the counters either, unlike 11 and 13. The entry keeps
    // UDM_SYNC_OP_UPLOAD_NONE and UDM_SYNC_OP_UPLOAD_PACK_FILE in their places in the table. It
    // still has a text, "UPLOAD_CRC", so getting a name back from krvUdmOperationName does not
    // show that an operation may appear in a request.
    UDM_SYNC_OP_UPLOAD_CRC = 12,
    // The count kept under 13 is a number of "no uploads" warnings. Adding up the statistics of
    // all operations to get the number of requests would mix in these warnings and the failed
    // chunk sends under 11, so such a total has to leave both out. As an operation in a message
    // 198 the number does not occur.
    UDM_SYNC_OP_UPLOAD_NONE = 13,
    // The highest operation, and the last of the fifteen entries in krvUdmOperationName. A further
    // operation goes on at 15, with its text added at the end of that table in the same change. If
    // the text is forgotten, the function gives "?" and the gap shows; if it is put in the middle
    // instead, the later operations get wrong names with no sign of it. 15 and 16 are already in
    // use in the set of message 308.
    UDM_SYNC_OP_UPLOAD_PACK_FILE = 14,
};
// Three answers: 0 is "NONE", 1 is "ENABLED" and 2 is "DISABLED". Disabled is not zero, so a value
// used directly as a condition would count 2 as enabled; the test has to be for 1. A bool does not
// fit either: true gives "ENABLED", but false becomes 0 and gives "NONE", not "DISABLED".
const char *krvEnableStateName(int value);     // tri-state; "??"
const char *krvMediaTypeName(int value);       // output media; "??"
const char *krvRenderOutputName(int value);    // render output kinds; "??"
const char *krvGpuRendererName(int value);     // GPU render engines; "??"
// 0 is "ANY", 1 "CUDA", 2 "OPENCL" and 3 "APPLE". "ANY" is an entry like the others to this
// function, so code that matches a wanted interface against a given one has to treat 0 apart: a
// plain comparison for equality would let it match nothing but another 0. A field left at zero
// also reads as "ANY" and not as unknown.
const char *krvGpuApiName(int value);          // "???"
// 0 is "Offline", 1 "Idle", 2 "Rendering", 3 "Disabled" and 4 "Overheating". The numbers are no
// scale of availability: a test for state > 0 would count disabled and overheating cards along
// with the idle and rendering ones, which are 1 and 2. A state left at zero reads as offline. The
// numbers are not those of krvJobStateText, where 1 is "Error".
const char *krvGpuStateText(int value);        // "???"
// Covers 0 to 13. Outcomes are scattered among the other states, with "Error" at 1, "Completed" at
// 7 and "Cancelled" at 10, so no range test finds the jobs that have ended; each has to be named.
// The KRV_JOB_STATE constants belong to krvJobProgressText and give misleading texts here:
// KRV_JOB_STATE_SYNCING, 2, would read "Rendering", and KRV_JOB_STATE_RENDER_QUEUE, 9, would read
// "Offload Processing".
const char *krvJobStateText(int value);        // job and slice states; "???"
const char *krvJobDownloadFlagName(int value); // "allImagesDownloaded" when bit 0 is set, else "??"

// Delivery method of a key word, compared without regard to case. Only the
// key words that a user may choose are accepted ("job", "frame", "ftpUpload",
// "ftpDownload", "videoOnly", "manual", "none", "emailNotify"); anything else,
// the encrypted FTP methods and a null text included, gives 10.
int krvDeliveryMethodFromKey(const char *key);
